#pragma once

#include <stdexcept>
#include <string>

namespace Calverin {

// Why a scenario cannot be run; clients receive it as a ConfigError with this text.
class ValidationFailedException : public std::runtime_error {
 public:
  explicit ValidationFailedException(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace Calverin
