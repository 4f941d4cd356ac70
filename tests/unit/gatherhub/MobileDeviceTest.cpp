/*
 * Tests MobileDevice, the hub's model of one device. Setters, requests, heartbeats and reported
 * app versions fill its command queue, and takeCommands hands out the leading run of one command
 * type per call. A set of this kind changes the stored value only when its completion receives a
 * fulfilled future. Availability follows the reported state and heartbeat silence. The clock
 * offset is the upper median of samples admitted by round-trip time, and correctResults shifts
 * result timestamps by whole seconds of it. The helpers build heartbeat reports, complete commands
 * successfully and feed clock samples with chosen values.
 */
#include <Calverin/GHDaemon.h>
#include <Calverin/HeartbeatError.h>
#include <Calverin/MobileDevice.h>
#include <Calverin/NetworkInfoMonitorResult.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Calverin;
using Calverin::Testing::LogCapture;
using V = MobileDeviceVariables;

namespace {

// Renders each command as "<numeric type>:<keyword>", for example "0:heartbeatinterval". In these
// tests 0 is the SET type and 1 a GET, and the NOP shows as 2.
std::vector<std::string> keywords(const std::vector<std::shared_ptr<Command>>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) {
    out.push_back(std::to_string(static_cast<int>(c->type())) + ":" + ToString(c->variable()));
  }
  return out;
}

// An `at` of 0 means "now" from systemClockNow, so a zero receive time cannot be given explicitly.
HeartbeatReport report(MobileDeviceState state, std::int64_t count = 1, std::int64_t at = 0) {
  HeartbeatReport r;
  r.reportedState = state;
  r.heartbeatCount = count;
  r.receivedAt = at ? at : systemClockNow();
  return r;
}

// Stands in for a successful answer by completing with a fulfilled future. Commands without a
// completion are skipped.
void succeed(const std::shared_ptr<Command>& command) {
  if (!command->completion) return;
  std::promise<void> done;
  done.set_value();
  command->completion(done.get_future());
}

// A round trip of rt admitted and the device clock read so that the sample is `sample`.
void sample(MobileDevice& device, std::int64_t sampleValue, std::int64_t rt = 40000000) {
  // With rt at 40 ms the round trip is recorded from 1e12 + 4e7 back to 1e12, and its midpoint is
  // 1e12 + 2e7. The local time is that midpoint minus sampleValue, so the sample (midpoint minus
  // local time) equals sampleValue.
  const std::int64_t reply = 1000000000000;
  device.recordReplyRoundTrip(reply + rt, reply);
  device.setParameter(V::LocalTime, std::chrono::nanoseconds(reply + rt / 2 - sampleValue));
}

}  // namespace

TEST(MobileDevice, NewModelIsAvailableWithNothingQueued) {
  MobileDevice device("u1");
  EXPECT_EQ(device.getAvailability(0), DeviceAvailability::Available);
  EXPECT_EQ(device.capabilities(), DeviceCapabilities());
  EXPECT_TRUE(device.capabilities().ipv4);
  EXPECT_TRUE(device.networkInfo().empty());
  EXPECT_TRUE(device.takeCommands().empty());
  // Taking from an empty queue again stays empty.
  EXPECT_TRUE(device.takeCommands().empty());
  EXPECT_EQ(device.osVersionText(), "(Version not known yet)");
  EXPECT_EQ(device.heartbeatRecord().appliedCount, 0);
}

TEST(MobileDevice, AppVersionQueuesHubInformationFrom2_12_90) {
  // The cases show the version rule. Up to four dot-separated numbers are compared against
  // 2.12.90, so "2.12.90" itself qualifies and "2.12" does not. A negative part, non-digits or an
  // empty string queue nothing, yet appVersion is stored verbatim in every case.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2.12.90.0", true}, {"2.12.91", true}, {"2.13", true},       {"3.0", true},
      {"2.12.90", true},   {"2.12.89.9", false}, {"2.12", false},   {"1.99.99.99", false},
      {"2.12.90.-1", false}, {" +2.x12.90", false}, {"", false},
  };
  for (const auto& c : cases) {
    MobileDevice device("u");
    device.setParameter(V::AppVersion, c.first);
    const auto queued = device.takeCommands();
    EXPECT_EQ(queued.size(), c.second ? 1u : 0u) << c.first;
    EXPECT_EQ(device.deviceInfo().appVersion, c.first);
    if (c.second) {
      EXPECT_EQ(queued[0]->type(), CommandType::Set);
      EXPECT_EQ(queued[0]->variable(), V::GatherhubInfo);
    }
  }
  MobileDevice device("u");
  device.setParameter(V::AppVersion, "2.12.90.7");
  EXPECT_EQ(device.deviceInfo().appVersionParts, (std::array<std::int32_t, 4>{{2, 12, 90, 7}}));
  device.setParameter(V::AppVersion, "3.1");
  // Each qualifying report queues its own SET, with no merging of the two.
  EXPECT_EQ(device.takeCommands().size(), 2u);  // two reports, two SETs
}

TEST(MobileDevice, TakeCommandsTakesTheLeadingRunOfOneType) {
  MobileDevice device("u");
  device.setHeartbeatInterval(2000000000);
  device.setLogLevel(LogLevel::Error);
  device.requestLog(nullptr);
  device.clearLog();
  // Queue order is SET, SET, GET (requestLog), SET (clearLog). Each call takes only the run at the
  // front, so the calls return two SETs, then the GET, then the last SET.
  EXPECT_EQ(keywords(device.takeCommands()), (std::vector<std::string>{"0:heartbeatinterval", "0:debuglevel"}));
  EXPECT_EQ(keywords(device.takeCommands()), (std::vector<std::string>{"1:logfile"}));
  EXPECT_EQ(keywords(device.takeCommands()), (std::vector<std::string>{"0:logfile"}));
  EXPECT_TRUE(device.takeCommands().empty());
}

TEST(MobileDevice, SetSucceedsOnlyThroughItsCompletion) {
  MobileDevice device("u");
  device.setHeartbeatInterval(5000000000);
  // Queuing the set does not change the stored 10 s default.
  EXPECT_EQ(device.heartbeatSettings().heartbeatInterval, 10000000000);
  auto taken = device.takeCommands();
  ASSERT_EQ(taken.size(), 1u);
  std::promise<void> failed;
  failed.set_exception(std::make_exception_ptr(std::runtime_error("no")));
  taken[0]->completion(failed.get_future());
  // A failed answer leaves the old value.
  EXPECT_EQ(device.heartbeatSettings().heartbeatInterval, 10000000000);

  device.setHeartbeatInterval(5000000000);
  succeed(device.takeCommands().at(0));
  EXPECT_EQ(device.heartbeatSettings().heartbeatInterval, 5000000000);
}

TEST(MobileDevice, DroppedCommandsAreNeverCompleted) {
  MobileDevice device("u");
  bool called = false;
  device.requestResults([&](std::future<void>) { called = true; });
  // Queued commands are dropped without their completions ever being called.
  device.clearCommands();
  EXPECT_TRUE(device.takeCommands().empty());
  EXPECT_FALSE(called);
}

TEST(MobileDevice, QueueIsBounded) {
  LogCapture log(Logging::WARNING);
  MobileDevice device("u");
  std::future<void> last;
  for (std::size_t i = 0; i < MobileDevice::kMaxQueuedCommands; ++i) device.requestNetworkInfo();
  bool refusedCalled = false;
  // The queue is full at kMaxQueuedCommands, so this request is refused with a warning and its
  // completion is never called.
  device.requestLog([&](std::future<void>) { refusedCalled = true; });
  EXPECT_TRUE(log.containsSubstring("commands queued; dropping logfile"));
  const auto taken = device.takeCommands();
  EXPECT_EQ(taken.size(), MobileDevice::kMaxQueuedCommands);
  EXPECT_TRUE(device.takeCommands().empty());
  EXPECT_FALSE(refusedCalled);
}

TEST(MobileDevice, AcquaintanceSequenceAndItsEffects) {
  LogCapture log(Logging::INFO);
  MobileDevice device("u");
  // A Registered heartbeat from a device not yet acquainted queues the acquaintance: one SET of
  // heartbeatinterval, eleven GETs, then a NOP keyed by batterylevel.
  device.applyHeartbeat(report(MobileDeviceState::Registered));
  EXPECT_TRUE(log.contains(
      "Device states it is registered, but we don't know anything about it!  Requesting information!"));

  auto first = device.takeCommands();
  EXPECT_EQ(keywords(first), (std::vector<std::string>{"0:heartbeatinterval"}));
  auto gets = device.takeCommands();
  EXPECT_EQ(keywords(gets), (std::vector<std::string>{
                                "1:heartbeatinterval", "1:max-heartbeatfailcount", "1:device-os",
                                "1:device-os-version", "1:device-givenname", "1:device-type", "1:batterylevel",
                                "1:app-version", "1:localtime", "1:device-ipv4", "1:capabilities"}));
  auto nop = device.takeCommands();
  EXPECT_EQ(keywords(nop), (std::vector<std::string>{"2:batterylevel"}));

  // Succeeding the SET alone marks the device acquainted and stores its 1 s interval (1e9 ns).
  succeed(first[0]);
  EXPECT_TRUE(device.isAcquainted());
  EXPECT_EQ(device.heartbeatSettings().heartbeatInterval, 1000000000);
  log.clear();
  // The NOP's completion logs the state move, even when the state stays Available.
  succeed(nop[0]);
  EXPECT_TRUE(log.contains("Device moves from state <Available> to <Available>"));
}

TEST(MobileDevice, AcquaintanceIsNotQueuedAgainWhileOnePending) {
  MobileDevice device("u");
  device.applyHeartbeat(report(MobileDeviceState::TryContactRvp));
  device.applyHeartbeat(report(MobileDeviceState::TryContactRvp));
  device.applyHeartbeat(report(MobileDeviceState::Registered));
  // One acquaintance only: SET, eleven GETs, NOP, then nothing.
  auto set = device.takeCommands();
  EXPECT_EQ(set.size(), 1u);
  auto gets = device.takeCommands();
  EXPECT_EQ(gets.size(), 11u);
  auto nop = device.takeCommands();
  EXPECT_EQ(nop.size(), 1u);
  EXPECT_TRUE(device.takeCommands().empty());

  // Still pending while the sent commands live; a new one once they are gone.
  device.applyHeartbeat(report(MobileDeviceState::TryContactRvp));
  EXPECT_TRUE(device.takeCommands().empty());
  set.clear();
  gets.clear();
  nop.clear();
  // With every taken command released, the next heartbeat queues a fresh acquaintance SET.
  device.applyHeartbeat(report(MobileDeviceState::TryContactRvp));
  EXPECT_EQ(device.takeCommands().size(), 1u);
}

TEST(MobileDevice, RegisteredAndAcquaintedAsksForNothing) {
  MobileDevice device("u");
  device.applyHeartbeat(report(MobileDeviceState::Registered));
  succeed(device.takeCommands().at(0));
  // Drops the remaining GETs and the NOP, so the checks below see only what later heartbeats
  // queue.
  device.clearCommands();
  device.applyHeartbeat(report(MobileDeviceState::Registered));
  EXPECT_TRUE(device.takeCommands().empty());
  // A TryContactRvp report ends the acquaintance and queues a new SET.
  device.applyHeartbeat(report(MobileDeviceState::TryContactRvp));
  EXPECT_FALSE(device.isAcquainted());
  EXPECT_EQ(device.takeCommands().size(), 1u);
}

TEST(MobileDevice, SilentAfterMoreThanSixtyIntervals) {
  MobileDevice device("u");
  const std::int64_t t = 1000000000000000000;
  device.applyHeartbeat(report(MobileDeviceState::Booting, 1, t));
  // The 10 s default interval times 60 gives 600 s, 6e11 ns. At exactly that gap the device is
  // still Available, and one nanosecond later it is not.
  EXPECT_EQ(device.getAvailability(t + 600000000000), DeviceAvailability::Available);
  EXPECT_EQ(device.getAvailability(t + 600000000001), DeviceAvailability::Unavailable);
  EXPECT_EQ(device.getAvailability(t + 700000000000), DeviceAvailability::Unavailable);
  // A 1 s interval makes the limit 60 s.
  device.setParameter(V::HeartbeatInterval, std::chrono::nanoseconds(1000000000));
  EXPECT_EQ(device.getAvailability(t + 60000000000), DeviceAvailability::Available);
  EXPECT_EQ(device.getAvailability(t + 60000000001), DeviceAvailability::Unavailable);
}

TEST(MobileDevice, AvailabilityFollowsTheReportedState) {
  LogCapture log(Logging::INFO);
  MobileDevice device("u");
  const std::vector<std::pair<MobileDeviceState, DeviceAvailability>> steps = {
      {MobileDeviceState::Booting, DeviceAvailability::Available},
      {MobileDeviceState::Armed, DeviceAvailability::Running},
      {MobileDeviceState::ScenarioRunning, DeviceAvailability::Running},
      {MobileDeviceState::Registered, DeviceAvailability::Available},
      {MobileDeviceState::Unknown, DeviceAvailability::Available},
  };
  for (const auto& step : steps) {
    device.applyHeartbeat(report(step.first));
    EXPECT_EQ(device.getAvailability(), step.second) << static_cast<int>(step.first);
  }
  EXPECT_TRUE(log.contains("Device moves from state <Available> to <Running>"));
  EXPECT_TRUE(log.contains("Device moves from state <Running> to <Available>"));
  EXPECT_TRUE(log.contains("Unknown device state, cannot do anything!"));
}

TEST(MobileDevice, AvailabilityText) {
  std::ostringstream text;
  text << DeviceAvailability::Reserved << "," << DeviceAvailability::Starting << ","
       << static_cast<DeviceAvailability>(9);
  EXPECT_EQ(text.str(), "Reserved,Starting,Unknown (9)");
}

TEST(MobileDevice, ClockOffsetFromAQuickRoundTrip) {
  LogCapture log(Logging::INFO);
  MobileDevice device("u");
  const std::int64_t reply = 1700000000000000000;
  // A 40 ms round trip puts the midpoint at reply + 20 ms. The device reports a time 3 s behind
  // that, so the offset is 3e9 ns, logged as 3000000 us.
  device.recordReplyRoundTrip(reply + 40000000, reply);
  device.setParameter(V::LocalTime, std::chrono::nanoseconds(reply + 20000000 - 3000000000));
  EXPECT_EQ(device.timeOffset(), 3000000000);
  EXPECT_TRUE(log.contains("Device Booting Device (u) updated its time offset to 3000000 us!"));
}

TEST(MobileDevice, ClockOffsetIsTheUpperMedianOfTheLastSamples) {
  MobileDevice odd("u");
  // Sorted, 1, 3, 5 have the median 3. For the even set, 1, 3, 5, 7, the upper of the two middle
  // values is 5.
  for (std::int64_t s : {5, 1, 3}) sample(odd, s);
  EXPECT_EQ(odd.timeOffset(), 3);
  MobileDevice even("u");
  for (std::int64_t s : {5, 1, 3, 7}) sample(even, s);
  EXPECT_EQ(even.timeOffset(), 5);

  // 61 samples count; the 62nd pushes the first out.
  MobileDevice ring("u");
  // With the window of 61 full (-1000, thirty 0s, thirty 10s), sorted index 30 is 0. One more 10
  // pushes out -1000, leaving thirty 0s and thirty-one 10s, so index 30 becomes 10.
  sample(ring, -1000);
  for (int i = 0; i < 30; ++i) sample(ring, 0);
  for (int i = 0; i < 30; ++i) sample(ring, 10);
  EXPECT_EQ(ring.timeOffset(), 0);
  sample(ring, 10);
  EXPECT_EQ(ring.timeOffset(), 10);
}

TEST(MobileDevice, SlowRoundTripsAreLetInFivePercentAtATime) {
  MobileDevice device("u");
  sample(device, 7, 50000000);  // bound 50 ms, then 52.5 ms
  // 52.4 ms is under the 52.5 ms bound, so it is admitted. The two samples 7 and 9 have the upper
  // median 9.
  sample(device, 9, 52400000);  // admitted
  EXPECT_EQ(device.timeOffset(), 9);
  // The bound is now 52.4 ms * 1.05 = 55.02 ms: 56 ms gives no sample.
  const std::int64_t reply = 5000000000000;
  device.recordReplyRoundTrip(reply + 56000000, reply);
  // Had it been admitted, this would give a 28 ms sample (midpoint reply + 28 ms minus reply). The
  // offset staying 9 shows it was not.
  device.setParameter(V::LocalTime, std::chrono::nanoseconds(reply));
  EXPECT_EQ(device.timeOffset(), 9);
}

TEST(MobileDevice, NoSampleWithoutRoundTripOrAfterFailCount) {
  LogCapture log(Logging::INFO);
  MobileDevice device("u");
  // A time report with no recorded round trip yields no sample; the offset stays 0 and is still
  // logged.
  device.setParameter(V::LocalTime, std::chrono::nanoseconds(123));
  EXPECT_EQ(device.timeOffset(), 0);
  EXPECT_TRUE(log.containsSubstring("updated its time offset to 0 us!"));
  device.recordReplyRoundTrip(1000 + 10, 1000);
  device.setParameter(V::MaxHeartbeatFailCount, std::int64_t{3});
  // Reporting MaxHeartbeatFailCount between the round trip and this time report leaves this report
  // without a sample, though the count itself is stored.
  device.setParameter(V::LocalTime, std::chrono::nanoseconds(1));
  EXPECT_EQ(device.timeOffset(), 0);
  EXPECT_EQ(device.heartbeatSettings().maxFailCount, 3);
}

TEST(MobileDevice, ResultsMoveByWholeSecondsOfTheOffset) {
  // The offset is cut toward zero to whole seconds: 3.5 s becomes 3 s, -2.7 s becomes -2 s, and
  // 0.999999999 s becomes 0.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {3500000000, 3000000000}, {-2700000000, -2000000000}, {999999999, 0}, {2000000000, 2000000000}};
  for (const auto& c : cases) {
    LogCapture log(Logging::INFO);
    MobileDevice device("u");
    sample(device, c.first);
    ASSERT_EQ(device.timeOffset(), c.first);

    ScenarioResultObject results;
    results.scenarioId = 7;
    ResultObject flow;
    flow.id = 1;
    flow.timestampArray = {10, 20};
    flow.timestampFirst = 11;
    flow.timestampLast = 19;
    flow.snapshots.resize(1);
    flow.snapshots[0].timestamp = 30;
    flow.snapshots[0].txTimestampFirst = 31;
    results.flows[1] = flow;
    auto monitorSample = std::make_shared<NetworkInfoMonitorResult>(40);
    results.monitors[2].results.push_back(monitorSample);
    // Correction shifts timestampArray, snapshot timestamps and monitor sample timestamps.
    // txTimestampFirst, timestampFirst and timestampLast are left alone. The monitor sample is
    // changed through the shared pointer the test still holds, and the results are stored under
    // scenarioId 7.
    device.correctResults(results);

    EXPECT_TRUE(log.contains("Correcting the results: " + std::to_string(c.second)));
    const auto stored = device.scenarioResult(7);
    ASSERT_TRUE(stored);
    const auto& f = stored->flows.at(1);
    EXPECT_EQ(f.timestampArray, (std::vector<std::int64_t>{10 + c.second, 20 + c.second}));
    EXPECT_EQ(f.snapshots[0].timestamp, 30 + c.second);
    EXPECT_EQ(f.snapshots[0].txTimestampFirst, 31);
    EXPECT_EQ(f.timestampFirst, 11);
    EXPECT_EQ(f.timestampLast, 19);
    EXPECT_EQ(monitorSample->timestamp, 40 + c.second);
  }
}

TEST(MobileDevice, StoredResultsByScenario) {
  MobileDevice device("u");
  // An unknown scenario gives an empty pointer, every time it is asked for.
  EXPECT_FALSE(device.scenarioResult(3));
  EXPECT_FALSE(device.scenarioResult(3));
  ScenarioResultObject first;
  first.scenarioId = 3;
  first.flows[1].id = 1;
  device.correctResults(first);
  ScenarioResultObject second;
  second.scenarioId = 3;
  // A second store under the same scenario id replaces the first, so its empty flows win.
  device.correctResults(second);
  EXPECT_TRUE(device.scenarioResult(3)->flows.empty());
  device.clearResults();
  EXPECT_FALSE(device.scenarioResult(3));
}

TEST(MobileDevice, StartIsSentOnTheDeviceClock) {
  LogCapture log(Logging::INFO);
  MobileDevice device("u");
  sample(device, 2000000000);
  bool answered = false;
  // The start is sent on the device clock: 10 s minus the 2 s offset gives 8e9. The caller's
  // callback receives the command's answer.
  device.startScenario(10000000000, [&](std::future<void> f) {
    f.get();
    answered = true;
  });
  EXPECT_TRUE(log.contains("Will start device at 8000000000 (offset = 2000000000)"));
  auto taken = device.takeCommands();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]->variable(), V::ScenarioStartTime);
  succeed(taken[0]);
  EXPECT_TRUE(answered);
}

TEST(MobileDevice, LogTextAndItsClearing) {
  MobileDevice device("u");
  device.setLogEntries({{5, "a", "info"}, {7, "b", "error"}});
  // Each entry becomes one "timestamp: … level: … message: …" line.
  EXPECT_EQ(device.getLogText(), "timestamp: 5 level: info message: a\ntimestamp: 7 level: error message: b\n");
  // Clearing empties the local log text and also queues one command for the device.
  device.clearLog();
  EXPECT_EQ(device.getLogText(), "");
  EXPECT_EQ(device.takeCommands().size(), 1u);
}

TEST(MobileDevice, AwaitedSetsTellTheDevicesAnswerAfterTakingTheValue) {
  MobileDevice device("u");
  std::string seen = "none";
  std::int64_t storedWhenTold = -1;
  const auto outcome = [&](std::future<void> answer) {
    storedWhenTold = device.heartbeatSettings().maxFailCount;
    try {
      answer.get();
      seen = "";
    } catch (const HeartbeatError& e) {
      seen = e.what();
    }
  };
  // The callback records the stored fail count before reading the answer. It keeps either the
  // HeartbeatError text or "" on success.
  device.setHeartbeatMaxFailcount(4, outcome);
  auto taken = device.takeCommands();
  ASSERT_EQ(keywords(taken), std::vector<std::string>{"0:max-heartbeatfailcount"});
  std::promise<void> failed;
  failed.set_exception(std::make_exception_ptr(HeartbeatError("error: nope")));
  // The device's error reaches the callback unchanged, and the stored count stays 0.
  taken[0]->completion(failed.get_future());
  EXPECT_EQ(seen, "error: nope");
  EXPECT_EQ(device.heartbeatSettings().maxFailCount, 0);

  device.setHeartbeatMaxFailcount(5, outcome);
  EXPECT_EQ(device.heartbeatSettings().maxFailCount, 0);
  succeed(device.takeCommands().at(0));
  EXPECT_EQ(seen, "");
  // The callback saw 5, so the value is stored before the caller is told of success.
  EXPECT_EQ(storedWhenTold, 5);

  device.setAbortDetectionInterval(7000000000, outcome);
  const auto abort = device.takeCommands();
  EXPECT_EQ(keywords(abort), std::vector<std::string>{"0:abortdetectioninterval"});
  succeed(abort.at(0));
  // The abort detection interval follows the same rule and is stored once its SET succeeds.
  EXPECT_EQ(device.heartbeatSettings().abortDetectionInterval, 7000000000);
}
