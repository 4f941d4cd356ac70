#pragma once

#include <Calverin/Visitor.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace Calverin {

// One thing the daemon wants from a device, carried in the reply to the device's next
// heartbeat and completed by the device's follow-up message. Always held shared, by the
// device's queue or by the connection that sent it; destroying it never calls the completion.
class Command {
 public:
  // Called at most once with a ready future: no error, or the error of the device's answer.
  using Completion = std::function<void(std::future<void>)>;

  struct ImplBase {
    ImplBase(CommandType t, MobileDeviceVariables v) : type(t), variable(v) {}
    virtual ~ImplBase() = default;
    virtual void accept(Visitor& visitor) const = 0;
    CommandType type;
    MobileDeviceVariables variable;
  };
  template <typename T>
  struct Impl;

  Command(Completion done, std::shared_ptr<ImplBase> what) : completion(std::move(done)), payload(std::move(what)) {}
  virtual ~Command() = default;

  template <typename T>
  static std::shared_ptr<Command> Make(CommandType type, MobileDeviceVariables variable, T value,
                                       Completion done = Completion());

  CommandType type() const { return payload->type; }
  MobileDeviceVariables variable() const { return payload->variable; }
  void accept(Visitor& visitor) const { payload->accept(visitor); }

  Completion completion;
  std::shared_ptr<ImplBase> payload;
};

template <>
struct Command::Impl<long> : ImplBase {
  Impl(CommandType t, MobileDeviceVariables v, long x) : ImplBase(t, v), value(x) {}
  void accept(Visitor& visitor) const override { visitor.visit(type, variable, static_cast<std::int64_t>(value)); }
  long value;
};

// A constant text (not owned): string literals only.
template <>
struct Command::Impl<const char*> : ImplBase {
  Impl(CommandType t, MobileDeviceVariables v, const char* x) : ImplBase(t, v), value(x) {}
  void accept(Visitor& visitor) const override { visitor.visit(type, variable, std::string(value)); }
  const char* value;
};

template <>
struct Command::Impl<GatherhubInfo> : ImplBase {
  Impl(CommandType t, MobileDeviceVariables v, GatherhubInfo x) : ImplBase(t, v), value(std::move(x)) {}
  void accept(Visitor& visitor) const override { visitor.visit(type, variable, value); }
  GatherhubInfo value;
};

// The scenario of the remote object that queued it, shared: the object may go first.
template <>
struct Command::Impl<std::shared_ptr<Scenario>> : ImplBase {
  Impl(CommandType t, MobileDeviceVariables v, std::shared_ptr<Scenario> x) : ImplBase(t, v), value(std::move(x)) {}
  void accept(Visitor& visitor) const override { visitor.visit(type, variable, value); }
  std::shared_ptr<Scenario> value;
};

template <>
struct Command::Impl<EmptyArrayList> : ImplBase {
  Impl(CommandType t, MobileDeviceVariables v, EmptyArrayList) : ImplBase(t, v) {}
  void accept(Visitor& visitor) const override { visitor.visit(type, variable, EmptyArrayList()); }
};

template <>
struct Command::Impl<LogLevel> : ImplBase {
  Impl(CommandType t, MobileDeviceVariables v, LogLevel x) : ImplBase(t, v), value(x) {}
  void accept(Visitor& visitor) const override { visitor.visit(type, variable, value); }
  LogLevel value;
};

template <typename T>
std::shared_ptr<Command> Command::Make(CommandType type, MobileDeviceVariables variable, T value, Completion done) {
  return std::make_shared<Command>(std::move(done), std::make_shared<Impl<T>>(type, variable, std::move(value)));
}

}  // namespace Calverin
