#pragma once

#include "json_server/DeviceVocabulary.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

class Scenario;

// What a queued command does with its variable.
enum class CommandType : std::int32_t { Set = 0, Get = 1, Nop = 2 };

// A payload without a value: written as "" in a reply.
struct EmptyArrayList {};

// What the daemon tells a new enough test app about itself.
struct GatherhubInfo {
  std::string version;
  std::uint64_t heartbeatVersion = 0;
};

// Through which a command payload writes itself into a reply: one visit per payload kind.
// Every visit of the base does nothing.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void visit(CommandType, MobileDeviceVariables, std::int64_t) {}
  virtual void visit(CommandType, MobileDeviceVariables, bool) {}
  virtual void visit(CommandType, MobileDeviceVariables, const std::string&) {}
  virtual void visit(CommandType, MobileDeviceVariables, const std::shared_ptr<Scenario>&) {}
  virtual void visit(CommandType, MobileDeviceVariables, EmptyArrayList) {}
  virtual void visit(CommandType, MobileDeviceVariables, LogLevel) {}
  virtual void visit(CommandType, MobileDeviceVariables, const GatherhubInfo&) {}
};

}  // namespace Calverin
