/*
 * Tests DeviceAnswers, which passes a device's reply to a command back to the waiting RPC caller,
 * and the RPCMobileDevice setters that use it. await() returns a completion callable that the
 * device side invokes with a future. The outcome is posted to the daemon's io_context, so replies
 * show up only after runPosted polls it. A completion destroyed without being called replies
 * "Command dropped", and expire() fails waits whose deadline has passed with a timeout message.
 * Replies records each outcome as text, so order and content can be compared.
 */
#include "DeviceTestDaemon.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/DeviceAnswers.h>
#include <Calverin/HeartbeatError.h>
#include <Calverin/HeartbeatVariableError.h>
#include <Calverin/RPCMobileDevice.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Calverin;
using Calverin::Testing::DeviceTestDaemon;
using Calverin::Testing::LogCapture;
using Clock = DeviceAnswers::Clock;

namespace {

// Runs what other threads handed to the RPC thread.
void runPosted(GHDaemon& daemon) {
  // poll() leaves the context stopped once it runs out of work, and a stopped context runs nothing
  // on the next poll; restart() clears that state. poll() runs only handlers that are already
  // ready and never blocks.
  daemon.getIOContext().restart();
  daemon.getIOContext().poll();
}

// Builds an already-failed future, so a completion can be driven without a real device.
std::future<void> failed(std::exception_ptr error) {
  std::promise<void> p;
  p.set_exception(error);
  return p.get_future();
}

// Builds a ready future with no error, standing for a successful device answer.
std::future<void> succeeded() {
  std::promise<void> p;
  p.set_value();
  return p.get_future();
}

// Every reply a wait gave: "" for success, else the error's text; client errors as
// "<names>: <message>".
struct Replies {
  std::vector<std::string> seen;
  // The callable captures this, so the Replies object must outlive every completion that may still
  // fire. An RPC::Exception's details are a tuple of the name list and the message. For example,
  // names {DomainError, ConfigError} and message m are recorded as "DomainError.ConfigError: m".
  std::function<void(std::future<void>)> reply() {
    return [this](std::future<void> f) {
      try {
        f.get();
        seen.push_back("");
      } catch (const RPC::Exception& e) {
        std::string names;
        for (const auto& name : std::get<0>(e.getDetails())) names += (names.empty() ? "" : ".") + name;
        seen.push_back(names + ": " + std::get<1>(e.getDetails()));
      } catch (const std::exception& e) {
        seen.push_back(e.what());
      }
    };
  }
};

// A deadline one hour ahead, computed once at static initialisation, so these waits expire only
// when a test moves expire() past it.
const auto kLater = Clock::now() + std::chrono::hours(1);

}  // namespace

// Only the first call of a completion counts, and the second, failing call from the device thread
// is ignored. Nothing reaches Replies until the RPC thread polls. After the completion is released
// and its deadline is long past, no second reply appears and nothing stays pending.
TEST(DeviceAnswers, TheDevicesOutcomeIsRepliedOnceOnTheRpcThread) {
  DeviceTestDaemon daemon;
  DeviceAnswers answers(*daemon);
  Replies replies;
  auto completion = answers.await(replies.reply(), kLater);
  std::thread device([&] {
    completion(succeeded());
    completion(failed(std::make_exception_ptr(HeartbeatError("late"))));
  });
  device.join();
  EXPECT_TRUE(replies.seen.empty());  // not on the device's thread
  runPosted(*daemon);
  EXPECT_EQ(replies.seen, std::vector<std::string>{""});
  completion = nullptr;  // called already: going now adds nothing
  answers.expire(kLater + std::chrono::hours(1));
  runPosted(*daemon);
  EXPECT_EQ(replies.seen, std::vector<std::string>{""});
  EXPECT_EQ(answers.pending(), 0u);
}

// The completion is moved into a Set command. Destroying that command on another thread without
// answering makes the completion reply "Command dropped" once the posted work runs.
TEST(DeviceAnswers, ACommandThatGoesUnansweredIsDropped) {
  DeviceTestDaemon daemon;
  DeviceAnswers answers(*daemon);
  Replies replies;
  auto command = Command::Make<long>(CommandType::Set, MobileDeviceVariables::MaxHeartbeatFailCount, 3L,
                                     answers.await(replies.reply(), kLater));
  std::thread([&] { command.reset(); }).join();
  runPosted(*daemon);
  EXPECT_EQ(replies.seen, std::vector<std::string>{"Command dropped"});
}

// expire() fails a wait only once its deadline has strictly passed. At exactly 6 s nothing
// happens; at 7 s the first wait gives up, and its timeout reply arrives without polling. A late
// answer to the expired wait is ignored, while the second wait still replies normally.
TEST(DeviceAnswers, ASilentDeviceIsGivenUpAtTheDeadline) {
  DeviceTestDaemon daemon;
  DeviceAnswers answers(*daemon);
  Replies replies;
  const auto start = Clock::now();
  auto first = answers.await(replies.reply(), start + std::chrono::seconds(6));
  auto second = answers.await(replies.reply(), start + std::chrono::seconds(60));
  EXPECT_EQ(answers.pending(), 2u);
  answers.expire(start + std::chrono::seconds(6));
  EXPECT_TRUE(replies.seen.empty());
  answers.expire(start + std::chrono::seconds(7));
  EXPECT_EQ(replies.seen, std::vector<std::string>{"The device did not answer in time"});
  EXPECT_EQ(answers.pending(), 1u);
  first(succeeded());
  first = nullptr;
  runPosted(*daemon);
  EXPECT_EQ(replies.seen, std::vector<std::string>{"The device did not answer in time"});
  second(succeeded());
  runPosted(*daemon);
  EXPECT_EQ(replies.seen, (std::vector<std::string>{"The device did not answer in time", ""}));
}

// Each value below 1000000000 throws InvalidConfig with the value as its message. It also logs one
// warning that names the throw and queues no command. 1000000000, the smallest accepted value,
// queues exactly one command.
TEST(DeviceSetters, HeartbeatIntervalBelowOneSecondIsRefused) {
  DeviceTestDaemon daemon;
  const auto device = daemon->getOrCreateDevice("d");
  RPCMobileDevice object(device, "owner");
  for (const std::int64_t refused : {999999999LL, -5LL, 0LL}) {
    LogCapture log(Logging::WARNING);
    try {
      object.setHeartbeatInterval(refused);
      ADD_FAILURE() << refused;
    } catch (const Communication::InvalidConfig& e) {
      EXPECT_EQ(std::get<1>(e.getDetails()), std::to_string(refused));
      EXPECT_EQ(std::get<0>(e.getDetails()), (std::vector<std::string>{"DomainError", "ConfigError", "InvalidConfig"}));
    }
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0].rfind("RPCMobileDevice:", 0), 0u);
    EXPECT_NE(log.texts()[0].find(" throw Communication::InvalidConfig(" + std::to_string(refused) + ")"),
              std::string::npos);
    EXPECT_TRUE(device->takeCommands().empty());
  }
  object.setHeartbeatInterval(1000000000);
  EXPECT_EQ(device->takeCommands().size(), 1u);
  EXPECT_EQ(object.getHeartbeatInterval(), 10000000000);
}

// Each setter queues one command, and answerWith takes that command and calls its completion. A
// HeartbeatVariableError becomes a client ConfigError, a HeartbeatError becomes a TechnicalError,
// and clearing the queue drops the fourth command. All four replies wait for the RPC thread. Only
// the successfully answered max fail count (6) is stored; the abort interval stays 0. Each of the
// three failures is logged once.
TEST(DeviceSetters, AwaitedSettersReplyWithTheDevicesAnswerAsClientErrors) {
  DeviceTestDaemon daemon;
  const auto device = daemon->getOrCreateDevice("d");
  RPCMobileDevice object(device, "owner");
  Replies replies;
  const auto answerWith = [&](std::exception_ptr error) {
    const auto taken = device->takeCommands();
    ASSERT_EQ(taken.size(), 1u);
    taken[0]->completion(error ? failed(error) : succeeded());
  };
  LogCapture log(Logging::WARNING);
  object.setHeartbeatMaxFailCount(5, replies.reply());
  answerWith(std::make_exception_ptr(HeartbeatVariableError("variable-error: bad")));
  object.setAbortDetectionInterval(2000000000, replies.reply());
  answerWith(std::make_exception_ptr(HeartbeatError("error: simulated error")));
  object.setHeartbeatMaxFailCount(6, replies.reply());
  answerWith(nullptr);
  object.setAbortDetectionInterval(3000000000, replies.reply());
  device->clearCommands();
  EXPECT_TRUE(replies.seen.empty());
  runPosted(*daemon);
  EXPECT_EQ(replies.seen, (std::vector<std::string>{"DomainError.ConfigError: variable-error: bad",
                                                    "TechnicalError: error: simulated error", "",
                                                    "TechnicalError: Command dropped"}));
  EXPECT_EQ(object.getHeartbeatMaxFailCount(), 6);
  EXPECT_EQ(object.getAbortDetectionInterval(), 0);
  const auto texts = log.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find(" throw Communication::ConfigError(variable-error: bad)"), std::string::npos);
  EXPECT_NE(texts[1].find(" throw Communication::TechnicalError(error: simulated error)"), std::string::npos);
  EXPECT_NE(texts[2].find(" throw Communication::TechnicalError(Command dropped)"), std::string::npos);

  // A silent device: 60 of its intervals.
  object.setHeartbeatMaxFailCount(7, replies.reply());
  // 599 s leaves the wait pending and 601 s fails it, so its deadline lies between the two.
  // Clearing the queue afterwards adds no reply, because the wait has already been answered.
  daemon->deviceAnswers().expire(Clock::now() + std::chrono::seconds(599));
  EXPECT_EQ(replies.seen.size(), 4u);
  daemon->deviceAnswers().expire(Clock::now() + std::chrono::seconds(601));
  EXPECT_EQ(replies.seen.back(), "TechnicalError: The device did not answer in time");
  device->clearCommands();
  runPosted(*daemon);
  EXPECT_EQ(replies.seen.size(), 5u);
}
