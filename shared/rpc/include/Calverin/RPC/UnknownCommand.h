#pragma once

#include <Calverin/RPC/Exception.h>

namespace Calverin {
namespace RPC {

// A request named a command that is not registered; the message is that name.
class UnknownCommand : public Exception {
 public:
  explicit UnknownCommand(const std::string& name) : Exception(name) { appendName("UnknownCommand"); }
};

}  // namespace RPC
}  // namespace Calverin
