#pragma once

#include <stdexcept>
#include <string>

namespace Calverin {

// A failure status that a device reported for a command; clients see a TechnicalError.
class HeartbeatError : public std::runtime_error {
 public:
  explicit HeartbeatError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace Calverin
