#pragma once

#include <Calverin/Controllers/Controller.h>
#include <Calverin/RPC/Server.h>
#include <Calverin/Controllers/ScheduleController.h>
#include <Calverin/Controllers/SchedulableController.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <RpcLoop.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Calverin {
namespace Testing {

// What the nodes of a test tree did, in order: "fin:<name>" and "dtor:<name>".
using EventLog = std::vector<std::string>;

// A root that owns a protocol stack, so that schedules below it have a stack thread.
class TestRoot : public Controller<TestRoot>, public SchedulableController {
 public:
  TestRoot(RPC::Server& server, EventLog* log = nullptr)
      : Controller<TestRoot>(Root(), server), mLog(log), mStack(Stack::ProtocolStackConfig{}) {}
  ~TestRoot() override {
    if (mLog) mLog->push_back("dtor:root");
  }

  static TestRoot& Create(RPC::Server& server, EventLog* log = nullptr) { return *new TestRoot(server, log); }

  const Stack::ProtocolStack& getProtocolStack() const override { return mStack; }
  Stack::ProtocolStack& getProtocolStack() override { return mStack; }
  void do_finalize() override {
    if (mLog) mLog->push_back("fin:root");
  }

 private:
  EventLog* mLog;
  Stack::ProtocolStack mStack;
};

// A plain node with a name; its finalisation may throw.
class TestNode : public Controller<TestNode>, public SchedulableController {
 public:
  TestNode(AbstractController& parent, std::string name, EventLog* log, bool throwOnFinalize = false)
      : Controller<TestNode>(parent), mName(std::move(name)), mLog(log), mThrow(throwOnFinalize) {}
  ~TestNode() override {
    if (mLog) mLog->push_back("dtor:" + mName);
  }

  template <typename Parent>
  static TestNode& Create(Parent& parent, std::string name, EventLog* log = nullptr, bool throwOnFinalize = false) {
    return parent.template createChild<TestNode>(std::move(name), log, throwOnFinalize);
  }

  void do_finalize() override {
    if (mLog) mLog->push_back("fin:" + mName);
    if (mThrow) throw std::runtime_error("finalize of " + mName + " failed");
  }

  // What the schedules below it do when prepared and run.
  std::function<void(AbstractScheduleController&)> onPrepare = [](AbstractScheduleController&) {};
  std::function<void(Stack::Internal, AbstractScheduleController&)> onRun = [](Stack::Internal,
                                                                               AbstractScheduleController&) {};
  template <typename S>
  void prepareSchedule(Stack::External, S& schedule) {
    onPrepare(schedule);
  }
  template <typename S>
  void executeSchedule(Stack::Internal internal, S& schedule) {
    onRun(internal, schedule);
  }

 private:
  std::string mName;
  EventLog* mLog;
  bool mThrow;
};

// A node whose constructor fails after its registration.
class FailingNode : public Controller<FailingNode> {
 public:
  explicit FailingNode(AbstractController& parent) : Controller<FailingNode>(parent) {
    throw std::runtime_error("cannot build");
  }
};

class TestSchedule : public ScheduleController<TestSchedule> {
 public:
  explicit TestSchedule(TestNode& owner) : ScheduleController<TestSchedule>(owner) {}
  static TestSchedule& Create(TestNode& owner) { return owner.createChild<TestSchedule>(); }
};

// Waits until every task given to the stack's scheduler so far has run.
inline void Drain(Stack::ProtocolStack& stack) {
  stack.getScheduler().do_dispatch([](Stack::Internal) {}).wait();
}

}  // namespace Testing
}  // namespace Calverin
