/*
 * Runs multi-flow HTTP clients against a multi-flow server between two hosts of a ports fixture,
 * checking configuration rules, the limits that end a client, the counter tables and the interval
 * histories. Each test builds controllers with the fixture's helpers, drives them with start, stop
 * or the schedule calls, then polls the status and sleeps past snapshot intervals before reading
 * counters, since events are closed into totals only at interval ends. Counters arrive as parallel
 * key and value arrays that Map turns into a map by counter id. Most tests finish by stopping the
 * server and waiting until no multi-flow session or request objects remain.
 */
#include "Applications/HTTP/HTTPMultiRequest.h"
#include "Applications/HTTP/HTTPMultiSession.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/HTTPMultiClientController.h>
#include <Calverin/Controllers/HTTPMultiServerController.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Controllers/IPv6Controller.h>

#include <LogCapture.h>
#include <PortsFixture.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>
#include <type_traits>

using namespace Calverin;
using namespace Calverin::Testing;
namespace MC = Communication::HTTP::MultiClient;
using Status = HTTPMultiClientController::Status;

namespace {

// A multi-flow server host A (198.18.0.1 on virtual0) and a client host B (198.18.0.2 on virtual1).
class MultiHTTPTest : public PortsFixture {
 protected:
  // Each host's port controller is kept as a raw pointer; the controllers created below are bound
  // to these ports.
  MultiHTTPTest() : PortsFixture("multihttp") {
    mServerPort = &makeIPv4Host("virtual0", "a", "198.18.0.1").getFlowvanePortController();
    mClientPort = &makeIPv4Host("virtual1", "b", "198.18.0.2").getFlowvanePortController();
  }

  // Intervals are in nanoseconds: the default 1000000000 is one second, 200000000 is 200 ms. The
  // server listens on 8080 and is already started when returned.
  HTTPMultiServerController& server(long interval = 1000000000) {
    HTTPMultiServerController& s = HTTPMultiServerController::Create(*mServerPort);
    s.setPort(8080);
    s.setSnapshotInterval(interval);
    s.start();
    return s;
  }

  // Aimed at host A's server port but not started, so a test may still configure it.
  HTTPMultiClientController& client(long interval = 1000000000) {
    HTTPMultiClientController& c = HTTPMultiClientController::Create(*mClientPort);
    c.setRemoteAddress("198.18.0.1");
    c.setRemotePort(8080);
    c.setSnapshotInterval(interval);
    return c;
  }

  static void AwaitStatus(const HTTPMultiClientController& c, Status wanted) {
    // Polls every 10 ms for up to 6000 rounds, about 60 seconds. The ASSERT returns only from this
    // helper, not from the calling test.
    for (int i = 0; i < 6000 && c.getStatus() != wanted; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(c.getStatus(), wanted);
  }

  // Starts the client, waits until it has finished and until the interval of its last
  // events has closed, and reads its total.
  static std::map<int, long> RunToTheEnd(HTTPMultiClientController& c) {
    c.start();
    AwaitStatus(c, Status::Finished);
    // 450 ms covers more than two 200 ms intervals, so the last events are in the total read next.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    return Map(c.getResultSnapshot());
  }

  static std::map<int, long> Map(const MC::Counters& counters) {
    std::map<int, long> out;
    // The value at index i belongs to key i; a repeated key would keep its last value.
    for (std::size_t i = 0; i < counters.mKeys.size(); ++i) out[counters.mKeys[i]] = counters.mValues[i];
    return out;
  }

  static void ExpectTableOrder(const MC::Counters& counters) {
    // Every table holds 45 counters in strictly ascending id order, Timestamp first and
    // ConnectionTableSize last, with RxBytes at index 3 and State_Closed at 33.
    ASSERT_EQ(counters.mKeys.size(), 45u);
    ASSERT_EQ(counters.mValues.size(), 45u);
    EXPECT_EQ(counters.mKeys.front(), MC::Timestamp);
    EXPECT_EQ(counters.mKeys[3], MC::RxBytes);
    EXPECT_EQ(counters.mKeys[33], MC::State_Closed);
    EXPECT_EQ(counters.mKeys.back(), MC::ConnectionTableSize);
    for (std::size_t i = 1; i < counters.mKeys.size(); ++i) EXPECT_LT(counters.mKeys[i - 1], counters.mKeys[i]);
  }

  static void AwaitIdle() {
    // Waits up to 500 × 10 ms = 5 s for the live-object counts of sessions and requests to reach
    // 0, then records a failure without aborting the test.
    for (int i = 0; i < 500; ++i) {
      if (Stack::CountedObject<Stack::HTTPMultiSession>::sCounter.getCount() == 0 &&
          Stack::CountedObject<Stack::HTTPMultiRequest>::sCounter.getCount() == 0)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "multi-flow sessions or requests left behind";
  }

  FlowvanePortController* mServerPort = nullptr;
  FlowvanePortController* mClientPort = nullptr;
};

// Fails if f returns normally; an exception of another type passes on to gtest. RPC exceptions
// carry their message as the second element of getDetails, others in what(); if constexpr compiles
// only the branch the type supports.
template <typename E>
void ExpectRefusal(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "not refused, expected " << message;
  } catch (const E& e) {
    if constexpr (std::is_base_of<RPC::Exception, E>::value)
      EXPECT_EQ(std::get<1>(e.getDetails()), message);
    else
      EXPECT_EQ(std::string(e.what()), message);
  }
}

}  // namespace

TEST_F(MultiHTTPTest, SizeLimitSplitsTheTotalOverFlowsAndFinishes) {
  LogCapture log(Logging::INFO);
  HTTPMultiServerController& s = server(200000000);
  HTTPMultiClientController& c = client(200000000);
  // 10000000 / 1000000 = 10 sessions, each on its own connection, as the counts of 10 below show.
  c.setSessionSize(1000000);
  c.setTotalSize(10000000);
  c.setMaximumConcurrentRequests(4);
  c.start();
  AwaitStatus(c, Status::Finished);
  EXPECT_TRUE(c.isFinished());
  EXPECT_TRUE(log.contains("HTTPMultiClient: stop because size limit has been reached (10000000/10000000)"));
  // Two intervals later every event has been closed into the totals.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  const MC::Counters clientCounters = c.getResultSnapshot();
  ExpectTableOrder(clientCounters);
  auto m = Map(clientCounters);
  EXPECT_EQ(m[MC::ConnectionAttemptsStarted], 10);
  EXPECT_EQ(m[MC::ConnectionAttemptsSucceeded], 10);
  EXPECT_EQ(m[MC::SessionsFinished], 10);
  for (int id : {MC::ConnectionAttemptsAborted, MC::ConnectionAttemptsRefused, MC::SessionsAborted,
                 MC::SessionsResetByPeer})
    EXPECT_EQ(m[id], 0) << id;
  EXPECT_EQ(m[MC::RxBytes], 10000000);
  // 670 bytes sent is ten requests of 67 bytes; the server's received count below matches it.
  EXPECT_EQ(m[MC::TxBytes], 670);
  EXPECT_EQ(m[MC::Finished], 1);
  EXPECT_EQ(m[MC::SnapshotInterval], 200000000);
  // In the cumulative total the receive duration runs from RxTimeFirst to RxTimeLast.
  EXPECT_EQ(m[MC::RxDuration], m[MC::RxTimeLast] - m[MC::RxTimeFirst]);
  EXPECT_GT(m[MC::RxSegmentsTCP], 0);
  EXPECT_GT(m[MC::AverageRoundTripTime], 0);
  EXPECT_GE(m[MC::MaximumRoundTripTime], m[MC::MinimumRoundTripTime]);

  const MC::Counters serverCounters = s.getResultSnapshot();
  ExpectTableOrder(serverCounters);
  m = Map(serverCounters);
  EXPECT_EQ(m[MC::TxBytes], 10000000);
  EXPECT_EQ(m[MC::RxBytes], 670);
  EXPECT_EQ(m[MC::ConnectionAttemptsRefused], 0);
  EXPECT_EQ(m[MC::ConnectionAttemptsStarted], 10);
  EXPECT_EQ(m[MC::ConnectionAttemptsSucceeded], 10);
  // On the server a session ends finished, aborted or reset by the peer; together they make the 10
  // sessions.
  EXPECT_EQ(m[MC::SessionsFinished] + m[MC::SessionsAborted] + m[MC::SessionsResetByPeer], 10);
  s.stop();
  AwaitIdle();
}

TEST_F(MultiHTTPTest, ConnectionLimitCountsEveryFlowOnce) {
  LogCapture log(Logging::INFO);
  HTTPMultiServerController& s = server(200000000);
  HTTPMultiClientController& c = client(200000000);
  // 20 connections of 1000 bytes each give the 20000 bytes received below.
  c.setCumulativeConnectionLimit(20);
  c.setMaximumConcurrentRequests(4);
  c.setMaximumConcurrentConnectionAttempts(4);
  c.setSessionSize(1000);
  auto m = RunToTheEnd(c);
  EXPECT_TRUE(log.contains("HTTPMultiClient: stop because connection limit has been reached (20/20)"));
  EXPECT_EQ(m[MC::ConnectionAttemptsStarted], 20);
  EXPECT_EQ(m[MC::ConnectionAttemptsSucceeded], 20);
  EXPECT_EQ(m[MC::SessionsFinished], 20);
  EXPECT_EQ(m[MC::RxBytes], 20000);
  s.stop();
  AwaitIdle();
}

TEST_F(MultiHTTPTest, ClientSettingsAreCheckedAndLockedOnceStarted) {
  // Created with no remote set, to check defaults and refusals while in Configuration.
  HTTPMultiClientController& c = HTTPMultiClientController::Create(*mClientPort);
  EXPECT_EQ(c.getStatus(), Status::Configuration);
  EXPECT_FALSE(c.isFinished());
  EXPECT_EQ(c.getReceiveWindowScale(), 7);
  EXPECT_EQ(c.getSlowStartThreshold(), 4194304);
  EXPECT_EQ(c.getMaximumSegmentSize(), 65535);
  EXPECT_EQ(c.getReceiveWindow(), 65535);
  EXPECT_TRUE(c.isWindowScaleEnabled());
  EXPECT_EQ(c.getCongestionAvoidanceAlgorithm(), "sack-with-cubic");
  EXPECT_EQ(c.getMethod(), "GET");
  EXPECT_EQ(c.getLocalPortRange(), (std::vector<int>{4096, 65535}));
  EXPECT_EQ(c.getSnapshotInterval(), 1000000000);
  EXPECT_EQ(c.getSnapshotBufferLength(), 6);

  ExpectRefusal<Communication::InvalidConfig>([&] { c.setMethod("put"); }, "put");
  // Refused below the minimum; the message carries 500, not the value given.
  ExpectRefusal<Communication::InvalidRequestSize>([&] { c.setSessionSize(499); }, "500");
  ExpectRefusal<Communication::ConfigError>([&] { c.setSessionSize(-1); }, "Size must not be negative.");
  c.setTotalSize(10000);
  // 10000 is no multiple of 3000. The divisibility check is made whichever size is set last, as
  // the 2600 case below shows.
  ExpectRefusal<Communication::ConfigError>([&] { c.setSessionSize(3000); },
                                            "Total size must divisible by session size.");
  c.setSessionSize(2500);
  ExpectRefusal<Communication::ConfigError>([&] { c.setTotalSize(2600); },
                                            "Total size must divisible by session size.");
  // A session size of 0 is accepted though the total 10000 stays set.
  c.setSessionSize(0);
  EXPECT_THROW(c.setLocalPortRange(5000, 4999), Communication::InvalidRangeBoundaries);
  EXPECT_THROW(c.setLocalPortRange(-1, 10), Communication::InvalidRangeBoundaries);
  EXPECT_THROW(c.setLocalPortRange(0, 65536), Communication::InvalidRangeBoundaries);
  // Equal bounds give a one-port range.
  c.setLocalPortRange(5000, 5000);
  EXPECT_EQ(c.getLocalPortRange(), (std::vector<int>{5000, 5000}));
  c.setLocalPortRange(4096, 65535);
  ExpectRefusal<Communication::ConfigError>([&] { c.setTotalDuration(std::chrono::nanoseconds(-1)); },
                                            "Duration must not be negative.");
  ExpectRefusal<Communication::ConfigError>([&] { c.setSessionDuration(std::chrono::nanoseconds(-1)); },
                                            "Duration must not be negative.");
  ExpectRefusal<Communication::ConfigError>([&] { c.setMaximumConcurrentRequests(0); },
                                            "Number of connections must be at least 1.");
  ExpectRefusal<Communication::ConfigError>([&] { c.setMaximumConcurrentConnectionAttempts(0); },
                                            "Maximum concurrent connection attempts must be at least 1.");
  ExpectRefusal<Communication::ConfigError>([&] { c.setCumulativeConnectionLimit(-1); },
                                            "Cumulative connection limit must not be negative.");
  ExpectRefusal<Communication::InvalidConfig>([&] { c.setSnapshotInterval(0); }, "Snapshot interval should be > 0 ns");
  EXPECT_THROW(c.setSessionRateLimit(-1), Communication::InvalidConfig);
  ExpectRefusal<Communication::InvalidWindowScaleFactor>([&] { c.setReceiveWindowScale(15); }, "15");
  EXPECT_THROW(c.setMaximumSegmentSize(0), Communication::ConfigError);
  // A negative buffer length surfaces the circular buffer's own std::length_error, and the length
  // stays 6.
  ExpectRefusal<std::length_error>([&] { c.setSnapshotBufferLength(-1); }, "circular_buffer");
  EXPECT_EQ(c.getSnapshotBufferLength(), 6);
  c.setWindowScaleEnabled(false);
  // With scaling off, the receive window becomes the initial window size.
  c.setReceiveWindow(30000);
  EXPECT_EQ(c.getInitialWindowSize(), 30000);
  c.setWindowScaleEnabled(true);

  // start reports the missing remote port before the missing address; 70000 is accepted as a port
  // here, so the range is not checked when set.
  ExpectRefusal<Communication::IncompleteConfig>([&] { c.start(); }, "RemotePort");
  c.setRemotePort(70000);
  ExpectRefusal<Communication::IncompleteConfig>([&] { c.start(); }, "RemoteIP");
  EXPECT_THROW(c.setRemoteAddress("nope"), std::exception);
  c.setRemoteAddress("198.18.0.1");
  // A stop before any start changes nothing: the client may still be configured and run.
  c.stop();
  EXPECT_EQ(c.getStatus(), Status::Configuration);
  c.setRemotePort(9);
  c.start();
  EXPECT_EQ(c.getStatus(), Status::Running);
  const std::vector<std::function<void()>> setters = {
      [&] { c.setRemoteAddress("198.18.0.1"); }, [&] { c.setRemotePort(1); },
      [&] { c.setLocalPortRange(1, 2); },        [&] { c.setMethod("PUT"); },
      [&] { c.setMaximumConcurrentRequests(2); }, [&] { c.setSessionRateLimit(1); },
      [&] { c.setTotalSize(1000); },             [&] { c.setSnapshotBufferLength(1); },
      [&] { c.setInitialTimeToWait(std::chrono::seconds(1)); },
      [&] { c.setReceiveWindowScale(3); },       [&] { c.setSnapshotInterval(5); },
      [&] { c.setCongestionAvoidanceAlgorithm("sack"); }};
  // Every setter is refused while running, whatever its value.
  for (const auto& set : setters) EXPECT_THROW(set(), Communication::ConfigAttemptedDuringRun);
  // An invalid value is still reported as invalid, not as a change during the run.
  ExpectRefusal<Communication::InvalidConfig>([&] { c.setSnapshotInterval(0); }, "Snapshot interval should be > 0 ns");
  c.start();
  EXPECT_EQ(c.getStatus(), Status::Running);
  c.stop();
  EXPECT_EQ(c.getStatus(), Status::Stopped);
  c.start();
  // A stopped client does not start again and counts as finished.
  EXPECT_EQ(c.getStatus(), Status::Stopped);
  EXPECT_TRUE(c.isFinished());
  AwaitIdle();
}

TEST_F(MultiHTTPTest, ServerSettingsAreRefusedOnlyWhileRunning) {
  HTTPMultiServerController& s = HTTPMultiServerController::Create(*mServerPort);
  // Port 0 until set; getStatus is the integer 1 before the first start and 0 while running.
  EXPECT_EQ(s.getPort(), 0);
  EXPECT_EQ(s.getWindowScaleFactor(), 7);
  EXPECT_EQ(s.getSlowStartThreshold(), 4194304);
  EXPECT_EQ(s.getMaximumSegmentSize(), 65535);
  EXPECT_EQ(s.getInitialWindowSize(), 65535);
  EXPECT_TRUE(s.isWindowScalingEnabled());
  EXPECT_EQ(s.getCongestionAvoidanceAlgorithm(), "sack-with-cubic");
  EXPECT_EQ(s.getSnapshotInterval(), 1000000000);
  EXPECT_EQ(s.getSnapshotBufferLength(), 6);
  EXPECT_EQ(s.getStatus(), 1);
  auto fresh = Map(s.getResultSnapshot());
  EXPECT_EQ(fresh.size(), 45u);
  for (const auto& entry : fresh) EXPECT_EQ(entry.second, 0) << entry.first;
  // A history taken before any start has a positive timestamp and no intervals.
  const MC::History none = s.getHistory();
  EXPECT_GT(none.mTimestamp, 0);
  EXPECT_TRUE(none.mIntervalSnapshots.empty());

  ExpectRefusal<Communication::InvalidConfig>([&] { s.setPort(65536); }, "65536");
  s.setPort(8080);
  s.setSnapshotInterval(100000000);
  s.start();
  EXPECT_EQ(s.getStatus(), 0);
  const std::vector<std::function<void()>> setters = {
      [&] { s.setPort(8081); },
      [&] { s.setMaximumSegmentSize(1000); },
      [&] { s.setInitialWindowSize(1000); },
      [&] { s.enableWindowScaling(false); },
      [&] { s.setReceiveWindowScale(3); },
      [&] { s.setSlowStartThreshold(Communication::RangedValue<int, 1, 2147483647>(1000)); },
      [&] { s.setCongestionAvoidanceAlgorithm("sack"); },
      [&] { s.setSnapshotInterval(5); },
      [&] { s.setSnapshotBufferLength(2); }};
  for (const auto& set : setters) EXPECT_THROW(set(), Communication::ConfigAttemptedDuringRun);
  // As on the client, a bad value is reported as such even while running.
  ExpectRefusal<Communication::InvalidWindowScaleFactor>([&] { s.setReceiveWindowScale(20); }, "20");
  ExpectRefusal<Communication::InvalidConfig>([&] { s.setSnapshotInterval(0); }, "Snapshot interval should be > 0 ns");
  // The result's Timestamp is set by the start.
  const long firstStart = Map(s.getResultSnapshot())[MC::Timestamp];
  EXPECT_GT(firstStart, 0);
  // A start while running leaves the result alone.
  s.start();
  EXPECT_EQ(Map(s.getResultSnapshot())[MC::Timestamp], firstStart);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  s.stop();
  // After the stop every setter is accepted; port, interval and buffer length are then set back.
  for (const auto& set : setters) set();
  s.setPort(8080);
  s.setSnapshotInterval(100000000);
  s.setSnapshotBufferLength(6);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  s.start();
  // A restart begins a new result and keeps what the history has not handed out yet.
  const auto restarted = Map(s.getResultSnapshot());
  EXPECT_GT(restarted.at(MC::Timestamp), firstStart);
  EXPECT_EQ(restarted.at(MC::Finished), 0);
  const MC::History kept = s.getHistory();
  // The 350 ms run at a 100 ms interval closed at least two intervals, which the restart keeps.
  EXPECT_GE(kept.mIntervalSnapshots.size(), 2u);
  // Interval timestamps fall on multiples of the interval, 100000000 ns.
  EXPECT_EQ(Map(kept.mIntervalSnapshots.front())[MC::Timestamp] % 100000000, 0);
  s.stop();
}

TEST_F(MultiHTTPTest, HistoriesHandOutEachIntervalOnce) {
  HTTPMultiServerController& s = server(200000000);
  // Never configured or started: an empty history and an all-zero result.
  HTTPMultiClientController& fresh = HTTPMultiClientController::Create(*mClientPort);
  const MC::History empty = fresh.getHistory();
  EXPECT_GT(empty.mTimestamp, 0);
  EXPECT_TRUE(empty.mIntervalSnapshots.empty());
  EXPECT_TRUE(empty.mCumulativeSnapshots.empty());
  auto zero = Map(fresh.getResultSnapshot());
  for (const auto& entry : zero) EXPECT_EQ(entry.second, 0) << entry.first;

  HTTPMultiClientController& c = client(200000000);
  c.setMaximumConcurrentRequests(2);
  c.setSessionSize(100000);
  c.start();
  // 700 ms at a 200 ms interval closes at least two intervals.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const MC::History h = c.getHistory();
  ASSERT_GE(h.mIntervalSnapshots.size(), 2u);
  ASSERT_EQ(h.mIntervalSnapshots.size(), h.mCumulativeSnapshots.size());
  for (const MC::Counters& interval : h.mIntervalSnapshots) {
    ExpectTableOrder(interval);
    auto m = Map(interval);
    // An interval snapshot counts its whole interval as receive duration, while a cumulative one
    // spans first to last receive time.
    EXPECT_EQ(m[MC::RxDuration], m[MC::SnapshotInterval]);
    EXPECT_EQ(m[MC::Timestamp] % 200000000, 0);
  }
  for (const MC::Counters& cumulative : h.mCumulativeSnapshots) {
    auto m = Map(cumulative);
    EXPECT_EQ(m[MC::RxDuration], m[MC::RxTimeLast] - m[MC::RxTimeFirst]);
  }
  // Right after: nothing, or the one interval that ended in between, never one handed out before.
  const MC::History again = c.getHistory();
  EXPECT_LE(again.mIntervalSnapshots.size(), 1u);
  EXPECT_EQ(again.mIntervalSnapshots.size(), again.mCumulativeSnapshots.size());
  for (const MC::Counters& interval : again.mIntervalSnapshots)
    EXPECT_GT(Map(interval)[MC::Timestamp], Map(h.mIntervalSnapshots.back())[MC::Timestamp]);
  c.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  const MC::History after = c.getHistory();
  ASSERT_FALSE(after.mIntervalSnapshots.empty());
  // An interval may have ended between the read above and the stop: it is not finished yet,
  // but every one from the stop on is.
  long finished = 0;
  for (const MC::Counters& interval : after.mIntervalSnapshots) {
    // Finished never decreases from one interval to the next and ends at 1.
    EXPECT_GE(Map(interval)[MC::Finished], finished);
    finished = Map(interval)[MC::Finished];
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(Map(c.getResultSnapshot())[MC::Finished], 1);
  s.stop();
  AwaitIdle();
}

TEST_F(MultiHTTPTest, PutUploadsTheSessionSizeAndTheServerCloses) {
  HTTPMultiServerController& s = server(200000000);
  HTTPMultiClientController& c = client(200000000);
  c.setMethod("PUT");
  c.setSessionSize(50000);
  c.setTotalSize(150000);
  auto m = RunToTheEnd(c);
  EXPECT_EQ(m[MC::TxBytes], 150000);
  // 150000 / 50000 = 3 uploads; each response adds 19 bytes to the client's received count.
  EXPECT_EQ(m[MC::RxBytes], 3 * 19);
  EXPECT_EQ(m[MC::SessionsFinished], 3);
  auto sm = Map(s.getResultSnapshot());
  EXPECT_EQ(sm[MC::RxBytes], 150000);
  s.stop();
  AwaitIdle();
}

TEST_F(MultiHTTPTest, RefusedConnectionsGiveTheirSizeBack) {
  // The server host's TCP layer answers the SYNs to a port without a listener with resets.
  HTTPMultiServerController& s = server(200000000);
  HTTPMultiClientController& c = client(200000000);
  c.setRemotePort(8099);
  // No attempt succeeds, so the 600 ms duration ends the client; every attempt counts as refused
  // or aborted.
  c.setTotalDuration(std::chrono::milliseconds(600));
  c.setTotalSize(1000);
  auto m = RunToTheEnd(c);
  EXPECT_GT(m[MC::ConnectionAttemptsRefused], 1);
  EXPECT_EQ(m[MC::ConnectionAttemptsSucceeded], 0);
  EXPECT_EQ(m[MC::ConnectionAttemptsStarted], m[MC::ConnectionAttemptsRefused] + m[MC::ConnectionAttemptsAborted]);
  s.stop();
  AwaitIdle();
}

TEST_F(MultiHTTPTest, TheStartScheduleStartsTheClientAfterItsWait) {
  HTTPMultiServerController& s = server(200000000);
  HTTPMultiClientController& c = client(200000000);
  c.setSessionSize(1000);
  c.setTotalSize(3000);
  c.setInitialTimeToWait(std::chrono::milliseconds(300));
  // prepare_schedules checks the configuration and moves to Scheduled, after which settings are
  // refused as during a run; start_schedules counts the wait from the time given.
  c.prepare_schedules();
  EXPECT_EQ(c.getStatus(), Status::Scheduled);
  EXPECT_THROW(c.setSessionSize(2000), Communication::ConfigAttemptedDuringRun);
  EXPECT_TRUE(c.getHistory().mIntervalSnapshots.empty());
  const auto started = std::chrono::steady_clock::now();
  c.start_schedules(started);
  AwaitStatus(c, Status::Finished);
  // Three 1000-byte sessions finish only after the 300 ms wait.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  // Preparing a client that has run leaves it finished.
  c.prepare_schedules();
  EXPECT_EQ(c.getStatus(), Status::Finished);

  // A stop while scheduled drops the start.
  HTTPMultiClientController& late = client(200000000);
  late.setInitialTimeToWait(std::chrono::milliseconds(200));
  late.prepare_schedules();
  // Stopped within its 200 ms wait; 400 ms on it is still stopped and made no connection attempt.
  late.start_schedules(std::chrono::steady_clock::now());
  late.stop();
  EXPECT_EQ(late.getStatus(), Status::Stopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(late.getStatus(), Status::Stopped);
  EXPECT_EQ(Map(late.getResultSnapshot())[MC::ConnectionAttemptsStarted], 0);

  HTTPMultiClientController& unaddressed = HTTPMultiClientController::Create(*mClientPort);
  // An incomplete configuration is refused here just as start refuses it.
  ExpectRefusal<Communication::IncompleteConfig>([&] { unaddressed.prepare_schedules(); }, "RemotePort");
  s.stop();
  AwaitIdle();
}

TEST_F(MultiHTTPTest, ATotalDurationEndsTheClient) {
  LogCapture log(Logging::INFO);
  HTTPMultiServerController& s = server(200000000);
  HTTPMultiClientController& c = client(200000000);
  c.setTotalDuration(std::chrono::milliseconds(800));
  c.setMaximumConcurrentRequests(2);
  // The rate limit applies per flow: two flows for under a second stay below 300000 bytes.
  c.setSessionRateLimit(100000);
  const auto started = std::chrono::steady_clock::now();
  c.start();
  AwaitStatus(c, Status::Finished);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(700));
  // The run may end on the duration limit or on a flow timeout, and either message may be logged.
  EXPECT_TRUE(log.containsSubstring("HTTPMultiClient: stop because time limit has been reached (") ||
              log.containsSubstring("HTTPMultiClient: flow has timed out. Stopping "));
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  auto m = Map(c.getResultSnapshot());
  EXPECT_GE(m[MC::ConnectionAttemptsStarted], 2);
  EXPECT_GT(m[MC::RxBytes], 0);
  // Paced at 100000 bytes per second per flow for under a second.
  EXPECT_LT(m[MC::RxBytes], 2 * 100000 + 100000);
  s.stop();
  AwaitIdle();
}

TEST_F(MultiHTTPTest, ASinglePortCarriesOneFlowAtATime) {
  LogCapture log(Logging::INFO);
  HTTPMultiServerController& s = server(200000000);
  HTTPMultiClientController& c = client(200000000);
  // With one local port, flows run one after another: in every interval the TCP state counters
  // from State_Closed to State_TimeWait sum to at most 1. The sum takes those ids to be
  // consecutive.
  c.setLocalPortRange(5000, 5000);
  c.setMaximumConcurrentRequests(2);
  c.setMaximumConcurrentConnectionAttempts(2);
  c.setCumulativeConnectionLimit(3);
  c.setSessionSize(1000);
  auto m = RunToTheEnd(c);
  EXPECT_TRUE(log.contains("HTTPMultiClient: stop because connection limit has been reached (3/3)"));
  const MC::History h = c.getHistory();
  for (const MC::Counters& interval : h.mIntervalSnapshots) {
    auto m = Map(interval);
    long open = 0;
    for (int id = MC::State_Closed; id <= MC::State_TimeWait; ++id) open += m[id];
    EXPECT_LE(open, 1);
  }
  EXPECT_EQ(m[MC::ConnectionAttemptsStarted], 3);
  EXPECT_EQ(m[MC::SessionsFinished], 3);
  EXPECT_EQ(m[MC::RxBytes], 3000);
  s.stop();
  AwaitIdle();
}

TEST_F(MultiHTTPTest, AStopAbortsEveryOpenFlowAndTheServerSeesResets) {
  HTTPMultiServerController& s = server(100000000);
  HTTPMultiClientController& c = client(100000000);
  c.setMaximumConcurrentRequests(2);
  c.setMaximumConcurrentConnectionAttempts(2);
  c.setSessionRateLimit(50000);
  c.start();
  // Polls every 20 ms for up to 300 rounds, 6 s, until two connections succeed; both are expected
  // still open at the stop, aborted on the client and reset on the server.
  for (int i = 0; i < 300 && Map(c.getResultSnapshot())[MC::ConnectionAttemptsSucceeded] < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.stop();
  EXPECT_EQ(c.getStatus(), Status::Stopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  auto m = Map(c.getResultSnapshot());
  EXPECT_EQ(m[MC::ConnectionAttemptsSucceeded], 2);
  EXPECT_EQ(m[MC::SessionsAborted], 2);
  EXPECT_EQ(m[MC::SessionsFinished], 0);
  EXPECT_EQ(m[MC::Finished], 1);
  auto sm = Map(s.getResultSnapshot());
  EXPECT_EQ(sm[MC::SessionsResetByPeer], 2);
  EXPECT_GT(sm[MC::TxBytes], 0);
  s.stop();
  AwaitIdle();
}

// Ports with IPv6 only carry their flows over TCP on IPv6.
class MultiHTTPv6Test : public PortsFixture {
 protected:
  MultiHTTPv6Test() : PortsFixture("multihttp6") {}
};

TEST_F(MultiHTTPv6Test, FlowsRunOverIPv6) {
  // Two IPv6-only hosts with given MACs, each with a manual address in 2001:db8:1::/64.
  IPv6Controller& a = makeIPv6Host("virtual0", "a6", "02:00:00:00:17:0a");
  IPv6Controller& b = makeIPv6Host("virtual1", "b6", "02:00:00:00:17:0b");
  a.addManualIP(IPv6Address::FromString("2001:db8:1::1"), 64);
  b.addManualIP(IPv6Address::FromString("2001:db8:1::2"), 64);
  HTTPMultiServerController& s = HTTPMultiServerController::Create(a.getFlowvanePortController());
  s.setPort(8080);
  s.setSnapshotInterval(200000000);
  s.start();
  HTTPMultiClientController& c = HTTPMultiClientController::Create(b.getFlowvanePortController());
  c.setRemoteAddress("2001:db8:1::1");
  c.setRemotePort(8080);
  c.setSnapshotInterval(200000000);
  c.setSessionSize(10000);
  c.setTotalSize(30000);
  c.start();
  // Up to 3000 × 10 ms = 30 s; 30000 bytes is three 10000-byte sessions.
  for (int i = 0; i < 3000 && c.getStatus() != Status::Finished; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(c.getStatus(), Status::Finished);
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  const MC::Counters counters = c.getResultSnapshot();
  long received = 0;
  // RxBytes is read by scanning the keys; if absent, received stays 0 and the check fails.
  for (std::size_t i = 0; i < counters.mKeys.size(); ++i)
    if (counters.mKeys[i] == MC::RxBytes) received = counters.mValues[i];
  EXPECT_EQ(received, 30000);
  s.stop();
}
