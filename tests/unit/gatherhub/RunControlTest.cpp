/*
 * Tests the run-control calls of a device object. Calls that take a callback report refusals
 * through it, while the other calls throw. Accepted calls queue commands on the shared
 * MobileDevice model; the test takes those commands and answers them with answer(), and their
 * callbacks run only once runPosted drains the daemon's io_context. The fixture gives two
 * sessions, alice and bob, each holding an object for the same device "d", so lock ownership can
 * be tested.
 */
#include "DeviceTestDaemon.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/DeviceAnswers.h>
#include <Calverin/RPCMobileDevice.h>
#include <Calverin/RPCStream.h>
#include <Calverin/RPCTriggerBasic.h>
#include <Calverin/Scenario.h>

#include "json_server/MessageHandlerImpl.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace Calverin;

namespace {

void runPosted(GHDaemon& daemon) {
  // restart is needed because poll leaves the context stopped once it runs out of work; without
  // it, a second poll would run nothing.
  daemon.getIOContext().restart();
  daemon.getIOContext().poll();
}

// "" for success, else "<last class name>: <message>".
template <typename R>
std::string outcome(std::future<R>& future) {
  try {
    future.get();
    return "";
  } catch (const RPC::Exception& e) {
    return std::get<0>(e.getDetails()).back() + ": " + std::get<1>(e.getDetails());
  }
}

// Collects the replies of one kind of asynchronous operation.
template <typename R>
struct Replies {
  std::vector<std::string> seen;
  std::function<void(std::future<R>)> reply() {
    // The callback captures this, so a Replies must outlive every call it was handed to.
    return [this](std::future<R> f) { seen.push_back(outcome(f)); };
  }
};

std::vector<std::string> variables(const std::vector<std::shared_ptr<Command>>& commands) {
  std::vector<std::string> out;
  for (const auto& command : commands) out.push_back(ToString(command->variable()));
  return out;
}

void answer(const std::vector<std::shared_ptr<Command>>& commands) {
  for (const auto& command : commands) {
    std::promise<void> done;
    done.set_value();
    // Each command gets an already completed future, and commands without a completion are
    // skipped.
    if (command->completion) command->completion(done.get_future());
  }
}

class RunControl : public ::testing::Test {
 protected:
  void heartbeat(MobileDeviceState state = MobileDeviceState::Registered) {
    HeartbeatReport report;
    // The reported state decides what run control allows: Registered lets prepare and start
    // through, while Armed is refused as a test already in progress.
    report.reportedState = state;
    report.heartbeatCount = 1;
    report.receivedAt = systemClockNow();
    model->applyHeartbeat(report);
    model->clearCommands();  // the acquaintance of a new device
  }

  // A stream that validates on any IPv4 device.
  void addStream(RPCMobileDevice& object) {
    auto stream = object.addStream();
    stream->setRemoteAddress("198.18.9.1");
    stream->setLocalPort(6000);
    stream->setRemotePort(5000);
    stream->setNumberOfFrames(1);
    stream->setInterFrameGap(1);
    stream->createFrame();
  }

  // Drops the daemon's object of alice's session, as "MobileDevice.Destroy" does.
  void destroyHolder() {
    // Cleared first, so the test holds no reference to the object once the daemon destroys it.
    holder = nullptr;
    daemon->destroyDeviceObject(daemon->getDeviceObjectsOf(&alice).at(0).get());
  }

  Testing::DeviceTestDaemon daemon;
  RPC::ClientSession alice;
  RPC::ClientSession bob;
  // Members initialize in declaration order, so the daemon exists before the model and both
  // objects are created on it. holder and other name the same device "d" under the owners
  // "owner-a" and "owner-b".
  std::shared_ptr<MobileDevice> model = daemon->getOrCreateDevice("d");
  std::shared_ptr<RPCMobileDevice> holder = daemon->createDeviceObject(&alice, "d", "owner-a");
  std::shared_ptr<RPCMobileDevice> other = daemon->createDeviceObject(&bob, "d", "owner-b");
};

}  // namespace

TEST_F(RunControl, RefusalsGoIntoTheCallbackAndQueueNothing) {
  Replies<void> prepared;
  Replies<long> started;
  Replies<void> fetched;
  // Before any lock, each callback gets DeviceNotLocked and each plain call throws it.
  holder->prepare(prepared.reply());
  holder->start(started.reply());
  holder->getResult(fetched.reply());
  EXPECT_THROW(holder->clearResult(), Communication::DeviceNotLocked);
  EXPECT_THROW(holder->clearLog(), Communication::DeviceNotLocked);
  EXPECT_THROW(holder->setLogLevel(LogLevel::Warning), Communication::DeviceNotLocked);
  EXPECT_THROW(holder->scheduleStart(1), Communication::DeviceNotLocked);

  holder->lock(true);
  // bob's object is refused, with the owner of the lock in the message.
  other->prepare(prepared.reply());
  EXPECT_THROW(other->scheduleStart(1), Communication::DeviceAlreadyLocked);
  // Never heard of: unavailable.
  holder->prepare(prepared.reply());
  holder->start(started.reply());
  EXPECT_EQ(prepared.seen, (std::vector<std::string>{"DeviceNotLocked: ", "DeviceAlreadyLocked: owner-a",
                                                     "DeviceUnavailable: "}));
  EXPECT_EQ(started.seen, (std::vector<std::string>{"DeviceNotLocked: ", "DeviceUnavailable: "}));
  EXPECT_EQ(fetched.seen, (std::vector<std::string>{"DeviceNotLocked: "}));
  EXPECT_TRUE(model->takeCommands().empty());

  // A start at a given time needs no availability: the results are cleared first.
  holder->scheduleStart(1000);
  // resultlist is queued before scenariostarttime.
  EXPECT_EQ(variables(model->takeCommands()), (std::vector<std::string>{"resultlist", "scenariostarttime"}));

  // In the Armed state, prepare and start are refused through their callbacks, scheduleStart
  // throws, and nothing is queued.
  heartbeat(MobileDeviceState::Armed);
  holder->prepare(prepared.reply());
  holder->start(started.reply());
  EXPECT_EQ(prepared.seen.back(), "InProgressError: Wandrel is already running a test");
  EXPECT_EQ(started.seen.back(), "InProgressError: Wandrel is already running a test");
  EXPECT_THROW(holder->scheduleStart(1), Communication::InProgressError);
  EXPECT_TRUE(model->takeCommands().empty());
}

TEST_F(RunControl, PrepareAnswersOnceTheDeviceHasTheScenario) {
  heartbeat();
  holder->lock(true);
  // The trigger has nothing configured, so validation fails and the error comes back through the
  // callback.
  const auto trigger = holder->addTrigger();  // nothing configured
  Replies<void> prepared;
  holder->prepare(prepared.reply());
  EXPECT_EQ(prepared.seen,
            (std::vector<std::string>{"ConfigError: TriggerBasic Source Address is not configured or configured"}));
  EXPECT_TRUE(model->takeCommands().empty());

  // With a valid scenario the command is queued; it outlives the object that queued it.
  trigger->destroy();
  addStream(*holder);
  holder->prepare(prepared.reply());
  const auto sent = model->takeCommands();
  ASSERT_EQ(variables(sent), std::vector<std::string>{"scenariodescription"});
  // The object is destroyed before the command is serialized, and serializing still writes the
  // scenario's flows.
  destroyHolder();
  Json::MessageHandler::Impl reply;
  reply.device = model;
  reply.replyWriter.StartObject();
  // accept writes the command's members into the object opened just before.
  sent[0]->accept(reply);
  reply.replyWriter.EndObject();
  const std::string text(reply.replyBuffer.GetString(), reply.replyBuffer.GetSize());
  EXPECT_NE(text.find(R"("flows":[{"id":1,"flowtype":"streamv4")"), std::string::npos) << text;
  answer(sent);
  // Answering only posts the callback, which stays unseen until runPosted runs it and reports
  // success as "".
  EXPECT_EQ(prepared.seen.size(), 1u);
  runPosted(*daemon);
  EXPECT_EQ(prepared.seen.back(), "");
}

TEST_F(RunControl, StartAndResultsAnswerLaterOnTheRpcThread) {
  heartbeat();
  holder->lock(true);
  const auto trigger = holder->addTrigger();
  Replies<long> started;
  holder->start(started.reply());
  const auto sent = model->takeCommands();
  // start queues the same two commands as scheduleStart.
  EXPECT_EQ(variables(sent), (std::vector<std::string>{"resultlist", "scenariostarttime"}));
  answer(sent);
  EXPECT_TRUE(started.seen.empty());
  runPosted(*daemon);
  ASSERT_EQ(started.seen, std::vector<std::string>{""});

  // Results of another scenario identifier leave the objects as they were.
  ScenarioResultObject results;
  results.scenarioId = drawScenarioId();
  ResultObject& flow = results.flows[trigger->getIndex()];
  flow.timestampArray = {1};
  flow.packetCountArray = {4};
  flow.byteCountArray = {40};
  model->correctResults(results);
  Replies<void> fetched;
  holder->getResult(fetched.reply());
  answer(model->takeCommands());
  runPosted(*daemon);
  EXPECT_EQ(fetched.seen, std::vector<std::string>{""});
  // The counter stays 0 even though the results carried a packet count of 4.
  EXPECT_EQ(trigger->getCounters().second[0], 0);

  // An answer after the object has gone touches nothing of it.
  holder->getResult(fetched.reply());
  const auto pendingFetch = model->takeCommands();
  destroyHolder();
  answer(pendingFetch);
  runPosted(*daemon);
  // The callback still reports the answer after the object is gone.
  EXPECT_EQ(fetched.seen.size(), 2u);
}
