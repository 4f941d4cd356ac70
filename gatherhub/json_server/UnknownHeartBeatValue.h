#pragma once

#include <stdexcept>
#include <string>

namespace Calverin {
namespace Json {

// A field handler does not understand a value: Unknown Heartbeat value "<value>" for variable "<name>".
class UnknownHeartBeatValue : public std::runtime_error {
 public:
  UnknownHeartBeatValue(const std::string& name, const std::string& value)
      : std::runtime_error("Unknown Heartbeat value \"" + value + "\" for variable \"" + name + "\"") {}
};

}  // namespace Json
}  // namespace Calverin
