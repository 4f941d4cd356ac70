#pragma once

#include <Calverin/Stack/Exception.h>

#include <string>

// The HTTP sessions themselves come later; for now their exceptions, which the
// exception mapper already turns into client errors.
namespace Calverin {
namespace Stack {

class HTTPSession {
 public:
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(InvalidRequestSize, std::string);
  // Made from the request location that does not parse.
  CALVERIN_STACK_EXCEPTION_WITH_VALUE(InvalidRequestURI, std::string);
};

}  // namespace Stack
}  // namespace Calverin
