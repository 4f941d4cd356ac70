#pragma once

#include <Calverin/Stack/Exception.h>

#include <string>

// PPPoE discovery itself comes later; for now its exceptions, which the
// exception mapper already turns into client errors.
namespace Calverin {
namespace Stack {

class PPPoEDiscoveryProtocol {
 public:
  // Discovery got no answer within its retries.
  CALVERIN_STACK_EXCEPTION(DiscoveryTimeout);
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(ServiceNameError, std::string);
};

}  // namespace Stack
}  // namespace Calverin
