#pragma once

#include <Calverin/HeartbeatError.h>

namespace Calverin {

// The device refused a variable ("variable-error"); clients see a ConfigError.
class HeartbeatVariableError : public HeartbeatError {
 public:
  explicit HeartbeatVariableError(const std::string& text) : HeartbeatError(text) {}
};

}  // namespace Calverin
