/*
 * Drives a stream controller on the test bed's port through configuration, start and stop, counter
 * history and teardown. Each test makes a stream with makeStream, adds frames with TestFrame and
 * reads state back through the controller. Sending happens on a transmit thread, so a test that
 * needs a state or count reached polls with WaitUntil instead of reading at once. Counters come as
 * two parallel vectors of ids and values, read with Value and Ids, and snapshot windows start at
 * multiples of the snapshot interval on the wall clock that SystemNow reads.
 */
#include "StreamTestBed.h"
#include "TestFrame.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Controllers/StreamController.h>
#include <Calverin/Engine/StreamResults.h>
#include <Calverin/Controllers/StreamStartSchedule.h>
#include <Calverin/Engine/TxContext.h>

#include <Failures.h>

#include <LogCapture.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Calverin;
namespace C = Calverin::Communication;
namespace CS = Calverin::Communication::Stream;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Testing::TestFrame;

namespace {

using Calverin::Testing::FailureOf;

class StreamControllerTest : public Testing::StreamTestBed {
 protected:
  StreamController& makeStream() { return StreamController::Create(port(), mSession); }
  TxContext& txContext() { return port().getFlowvanePort().getTxContext(); }
};

// Polls every millisecond and returns false once the limit has passed without the condition
// holding, so a caller's ASSERT stops the test instead of hanging.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Searches the id vector for the first match and returns the value at the same index; a missing id
// records a test failure and returns -1.
long Value(const CS::Counters& counters, CS::CounterId id) {
  for (std::size_t i = 0; i < counters.first.size(); ++i) {
    if (counters.first[i] == id) return counters.second[i];
  }
  ADD_FAILURE() << "no counter " << id;
  return -1;
}

std::vector<int> Ids(const CS::Counters& counters) {
  return std::vector<int>(counters.first.begin(), counters.first.end());
}

// Compared as whole vectors, so order matters: a stream that has sent nothing reports four ids,
// one that has sent reports these four and four more.
const std::vector<int> kIdleIds = {100, 110, 120, 170};
const std::vector<int> kCountedIds = {100, 110, 120, 170, 130, 140, 150, 160};

std::int64_t SystemNow() {
  return std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A new stream has a one-second snapshot interval and a history length of six.
TEST_F(StreamControllerTest, NewStreamIsIdleWithDefaultsAndAlignedWindow) {
  StreamController& stream = makeStream();
  EXPECT_FALSE(stream.isRunning());
  EXPECT_EQ(stream.getSnapshotInterval(), 1000000000);
  EXPECT_EQ(stream.getSnapshotBufferLength(), 6);
  const CS::RuntimeStatusResult status = stream.getRuntimeStatus();
  // Active reads 1 while idle and 2 while running.
  EXPECT_EQ(status.mStatus, (std::map<CS::RuntimeStatusId, int>{{CS::Active, 1}, {CS::ErrorStatus, 0}, {CS::ErrorSource, 0}}));

  const std::int64_t before = SystemNow();
  const CS::StreamResult result = stream.getCurrentCounters();
  EXPECT_GE(result.mTimestamp, before);
  EXPECT_EQ(Ids(result.mCounters), kIdleIds);
  EXPECT_EQ(Value(result.mCounters, CS::PacketCount), 0);
  // The open window starts at the largest multiple of the interval not after the read: a read at
  // 12.3 s gives 12 s, which is also above the instant one interval before the read.
  EXPECT_EQ(Value(result.mCounters, CS::Timestamp) % 1000000000, 0);
  EXPECT_LE(Value(result.mCounters, CS::Timestamp), result.mTimestamp);
  EXPECT_GT(Value(result.mCounters, CS::Timestamp) + 1000000000, before);
  EXPECT_EQ(Value(result.mCounters, CS::IntervalDuration), 1000000000);

  // Its start schedule is a child and its only schedule.
  ASSERT_EQ(stream.getSchedules().size(), 1u);
  EXPECT_EQ(stream.getSchedules()[0], &stream.getStartSchedule());
  EXPECT_EQ(stream.getStartSchedule().getRemoteId().toString().rfind("Calverin::StreamStartSchedule_", 0), 0u);
  EXPECT_EQ(stream.getRemoteId().toString().rfind("Calverin::StreamController_", 0), 0u);
}

// Each refused setter throws ConfigError with the text given; FailureOf returns that text for
// comparison.
TEST_F(StreamControllerTest, ConfigurationRefusalsCarryTheirTexts) {
  StreamController& stream = makeStream();
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"burst size checked before the gap", [&] { stream.setMultipleBurstModifier(nanoseconds(0), 0); },
       "MultipleBurstModifier: minimum burst size is 1. Got: 0"},
      {"negative burst size", [&] { stream.setMultipleBurstModifier(nanoseconds(5), -3); },
       "MultipleBurstModifier: minimum burst size is 1. Got: -3"},
      {"zero inter-burst gap", [&] { stream.setMultipleBurstModifier(nanoseconds(0), 1); },
       "MultipleBurstModifier: minimum inter-burst gap is 1ns. Got: 0ns"},
      {"negative inter-burst gap", [&] { stream.setMultipleBurstModifier(nanoseconds(-7), 4); },
       "MultipleBurstModifier: minimum inter-burst gap is 1ns. Got: -7ns"},
      {"normal distribution", [&] { stream.setNormalDistributionModifier(0); },
       "Not implemented: NormalDistributionModifier"},
      {"normal distribution, any value", [&] { stream.setNormalDistributionModifier(12345); },
       "Not implemented: NormalDistributionModifier"},
      {"buffer length above the maximum", [&] { stream.setSnapshotBufferLength(1000001); },
       "Invalid snapshot buffer length: 1000001"},
      {"negative buffer length", [&] { stream.setSnapshotBufferLength(-1); }, "Invalid snapshot buffer length: -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureOf<C::ConfigError>(c.call), c.message) << c.what;
  // The refused buffer lengths left the default of six in place.
  EXPECT_EQ(stream.getSnapshotBufferLength(), 6);

  // A gap of zero or below throws InvalidFrameInterval, which carries the refused gap.
  for (long gap : {0L, -1L}) {
    try {
      stream.setInterframeGap(nanoseconds(gap));
      ADD_FAILURE() << "gap " << gap << " accepted";
    } catch (const Stream::InvalidFrameInterval& e) {
      EXPECT_STREQ(e.what(), "Stream.InvalidFrameInterval");
      EXPECT_EQ(e.getInterval(), gap);
    }
  }
  for (long interval : {0L, -5L}) {
    EXPECT_THROW(stream.setSnapshotInterval(nanoseconds(interval)), StreamResults::InvalidSnapshotInterval);
  }
  EXPECT_EQ(stream.getSnapshotInterval(), 1000000000);

  // The limits themselves are accepted.
  stream.setSnapshotBufferLength(1000000);
  EXPECT_EQ(stream.getSnapshotBufferLength(), 1000000);
  stream.setSnapshotBufferLength(0);
  EXPECT_EQ(stream.getSnapshotBufferLength(), 0);
  stream.setMultipleBurstModifier(nanoseconds(1), 1);
  stream.setInitialTimeToWait(nanoseconds(-5));
  stream.setNumberOfPackets(~std::uint64_t{0});
}

TEST_F(StreamControllerTest, StartChecksTheFramesAndStaysIdleOnRefusal) {
  StreamController& stream = makeStream();
  // A stream without frames refuses both start and prepare_schedules and stays idle.
  EXPECT_THROW(stream.start(), Stream::PacketRequired);
  EXPECT_FALSE(stream.isRunning());
  EXPECT_THROW(stream.prepare_schedules(), Stream::PacketRequired);
  EXPECT_FALSE(stream.isRunning());

  struct Case {
    std::size_t size;
    bool tooSmall;
  };
  // One frame size below and one above the accepted sizes; each stream is destroyed after its
  // refusal.
  for (const Case c : {Case{59, true}, Case{8193, false}}) {
    StreamController& other = makeStream();
    TestFrame::Create(other, c.size);
    if (c.tooSmall) {
      EXPECT_THROW(other.start(), Stream::FrameTooSmall) << c.size;
    } else {
      EXPECT_THROW(other.start(), Stream::FrameTooBig) << c.size;
    }
    EXPECT_FALSE(other.isRunning());
    other.destroy();
  }
}

TEST_F(StreamControllerTest, RunningStreamSendsAndRefusesConfiguration) {
  StreamController& stream = makeStream();
  TestFrame::Create(stream, 100);
  stream.setInterframeGap(std::chrono::microseconds(100));
  // Read before start, because an active stream books its rate and lowers the stack rate until it
  // stops.
  const double stackRate = txContext().getStackRate();

  stream.start();
  EXPECT_TRUE(stream.isRunning());
  EXPECT_EQ(stream.getRuntimeStatus().mStatus.at(CS::Active), 2);
  stream.start();  // already starting or active: unchanged, no error
  ASSERT_TRUE(WaitUntil([&] { return stream.getStream().getState() == Stream::State::Active; }));
  // The transmit thread marks the stream active just before it books the stream's rate.
  EXPECT_TRUE(WaitUntil([&] { return txContext().getStackRate() < stackRate; }));
  EXPECT_EQ(stream.getRuntimeStatus().mStatus.at(CS::ErrorStatus), 0);

  const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"frames", [&] { stream.setNumberOfPackets(10); }},
      {"gap", [&] { stream.setInterframeGap(nanoseconds(5)); }},
      {"wait", [&] { stream.setInitialTimeToWait(nanoseconds(5)); }},
      {"bursts", [&] { stream.setMultipleBurstModifier(nanoseconds(5), 2); }},
      {"interval", [&] { stream.setSnapshotInterval(milliseconds(5)); }},
      {"buffer length", [&] { stream.setSnapshotBufferLength(3); }},
  };
  // Every setter is refused while running, and the values afterwards show none of them took
  // effect.
  for (const auto& setter : setters) EXPECT_THROW(setter.second(), Stream::ConfigAttemptedDuringRun) << setter.first;
  EXPECT_EQ(stream.getSnapshotInterval(), 1000000000);
  EXPECT_EQ(stream.getSnapshotBufferLength(), 6);

  {
    Testing::LogCapture log;
    // This refusal also logs the throwing source file and the throw statement, which the capture
    // checks.
    EXPECT_THROW(stream.prepareSchedule(Stack::External(), stream.getStartSchedule()), C::ConfigAttemptedDuringRun);
    EXPECT_TRUE(log.containsSubstring("StreamController.cpp:")) ;
    EXPECT_TRUE(log.containsSubstring(" throw Communication::ConfigAttemptedDuringRun"));
  }

  ASSERT_TRUE(WaitUntil([&] { return Value(stream.getCurrentCounters().mCounters, CS::PacketCount) >= 3; }));
  const CS::StreamResult sent = stream.getCurrentCounters();
  EXPECT_EQ(Ids(sent.mCounters), kCountedIds);
  EXPECT_EQ(Value(sent.mCounters, CS::FramesizeMinimum), 100);
  EXPECT_EQ(Value(sent.mCounters, CS::FramesizeMaximum), 100);
  // Every frame is 100 bytes, so the byte count is 100 per packet: 3 packets give 300.
  EXPECT_EQ(Value(sent.mCounters, CS::ByteCount), 100 * Value(sent.mCounters, CS::PacketCount));
  EXPECT_LE(Value(sent.mCounters, CS::TimestampFirst), Value(sent.mCounters, CS::TimestampLast));

  stream.stop();
  EXPECT_FALSE(stream.isRunning());
  // Stopping gives back exactly the rate booked at activation.
  EXPECT_DOUBLE_EQ(txContext().getStackRate(), stackRate);
  stream.stop();  // stopping a stopped stream changes nothing
  stream.setInterframeGap(milliseconds(1));  // configurable again
}

// Frames of 1000 bytes every nanosecond exceed the interface rate, so activation sets ErrorStatus
// and ErrorSource to 1; both stay after stop and clear only at the next activation with a rate
// that fits.
TEST_F(StreamControllerTest, OverallocationIsReportedUntilTheNextActivation) {
  StreamController& stream = makeStream();
  TestFrame::Create(stream, 1000);
  stream.setInterframeGap(nanoseconds(1));  // far above any interface's rate
  const double stackRate = txContext().getStackRate();
  stream.start();
  // The state turns active just before the activation books the rate.
  ASSERT_TRUE(WaitUntil([&] {
    return stream.getStream().getState() == Stream::State::Active &&
           stream.getRuntimeStatus().mStatus.at(CS::ErrorStatus) == 1;
  }));
  EXPECT_EQ(stream.getRuntimeStatus().mStatus.at(CS::ErrorSource), 1);
  stream.stop();
  EXPECT_DOUBLE_EQ(txContext().getStackRate(), stackRate);
  const CS::RuntimeStatusResult stopped = stream.getRuntimeStatus();
  EXPECT_EQ(stopped.mStatus.at(CS::Active), 1);
  EXPECT_EQ(stopped.mStatus.at(CS::ErrorStatus), 1);
  EXPECT_EQ(stopped.mStatus.at(CS::ErrorSource), 1);

  // A rate that fits clears the error at its activation.
  stream.setInterframeGap(milliseconds(1));
  stream.start();
  ASSERT_TRUE(WaitUntil([&] {
    return stream.getStream().getState() == Stream::State::Active &&
           stream.getRuntimeStatus().mStatus.at(CS::ErrorStatus) == 0;
  }));
  EXPECT_EQ(stream.getRuntimeStatus().mStatus.at(CS::ErrorSource), 0);
}

// Five frames of 64 bytes end the run without stop, and the stack rate returns once the stream is
// idle; the byte count is 5 times 64, 320.
TEST_F(StreamControllerTest, LimitedStreamEndsByItselfAndGivesTheBandwidthBack) {
  StreamController& stream = makeStream();
  TestFrame::Create(stream, 64);
  stream.setInterframeGap(std::chrono::microseconds(200));
  stream.setNumberOfPackets(5);
  const double stackRate = txContext().getStackRate();
  stream.start();
  ASSERT_TRUE(WaitUntil([&] { return !stream.isRunning(); }));
  EXPECT_DOUBLE_EQ(txContext().getStackRate(), stackRate);
  const CS::StreamResult result = stream.getCurrentCounters();
  EXPECT_EQ(Value(result.mCounters, CS::PacketCount), 5);
  EXPECT_EQ(Value(result.mCounters, CS::ByteCount), 5 * 64);
}

// Ten frames 500 us apart end within a few windows of 20 ms, and 150 ms of silence ends more
// windows than the six the history keeps, so the six newest closed windows hold no frames.
TEST_F(StreamControllerTest, HistoryReturnsClosedWindowsOnceThenTheOpenOne) {
  StreamController& stream = makeStream();
  TestFrame::Create(stream, 80);
  const std::int64_t interval = 20000000;  // 20 ms
  stream.setSnapshotInterval(nanoseconds(interval));
  stream.setInterframeGap(std::chrono::microseconds(500));
  stream.setNumberOfPackets(10);
  stream.start();
  ASSERT_TRUE(WaitUntil([&] { return !stream.isRunning(); }));
  std::this_thread::sleep_for(milliseconds(150));  // several silent windows end

  const CS::History history = stream.getHistoryCounters();
  ASSERT_EQ(history.mIntervalSnapshots.size(), 7u);  // six closed windows kept, then the open one
  ASSERT_EQ(history.mCumulativeSnapshots.size(), 7u);
  for (std::size_t i = 0; i + 1 < history.mIntervalSnapshots.size(); ++i) {
    // Consecutive windows are exactly one interval apart, and each cumulative snapshot shares its
    // window's timestamp.
    EXPECT_EQ(Value(history.mIntervalSnapshots[i + 1], CS::Timestamp) - Value(history.mIntervalSnapshots[i], CS::Timestamp),
              interval);
    EXPECT_EQ(Value(history.mCumulativeSnapshots[i], CS::Timestamp), Value(history.mIntervalSnapshots[i], CS::Timestamp));
  }
  // The newest windows were silent; the total still holds what was sent.
  for (const CS::Counters& window : history.mIntervalSnapshots) EXPECT_EQ(Ids(window), kIdleIds);
  // Totals keep all ten frames even though no kept window saw them.
  for (const CS::Counters& total : history.mCumulativeSnapshots) {
    EXPECT_EQ(Ids(total), kCountedIds);
    EXPECT_EQ(Value(total, CS::PacketCount), 10);
    EXPECT_EQ(Value(total, CS::IntervalDuration), interval);
  }
  const std::int64_t open = Value(history.mIntervalSnapshots.back(), CS::Timestamp);
  EXPECT_LE(open, history.mTimestamp);
  // The open window began within one interval before the read.
  EXPECT_GT(open + interval, history.mTimestamp);

  // Read again at once (within one window): only the open window and the total.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const CS::History first = stream.getHistoryCounters();
    const CS::History second = stream.getHistoryCounters();
    // Closed windows are returned once, so a second read within the same window gets only the open
    // window and the total; reads split by a window boundary are retried.
    if (first.mTimestamp / interval != second.mTimestamp / interval) continue;  // a window ended between them
    EXPECT_EQ(second.mIntervalSnapshots.size(), 1u);
    EXPECT_EQ(second.mCumulativeSnapshots.size(), 1u);
    EXPECT_EQ(Value(second.mCumulativeSnapshots[0], CS::PacketCount), 10);
    return;
  }
  ADD_FAILURE() << "no two reads within one window";
}

// With a 1 ns interval, millions of windows end during the sleep, but only enough to fill the
// history are kept: six closed 1 ns apart plus the open one.
TEST_F(StreamControllerTest, ClosingMissedWindowsIsBoundedByTheHistory) {
  StreamController& stream = makeStream();
  stream.setSnapshotInterval(nanoseconds(1));
  std::this_thread::sleep_for(milliseconds(50));  // some fifty million windows end
  const CS::History history = stream.getHistoryCounters();
  ASSERT_EQ(history.mIntervalSnapshots.size(), 7u);
  for (std::size_t i = 0; i + 1 < history.mIntervalSnapshots.size(); ++i) {
    EXPECT_EQ(Ids(history.mIntervalSnapshots[i]), kIdleIds);
    EXPECT_EQ(Value(history.mIntervalSnapshots[i + 1], CS::Timestamp) - Value(history.mIntervalSnapshots[i], CS::Timestamp), 1);
  }
  // The newest closed window ends where the open one starts, just before the read.
  const std::int64_t open = Value(history.mIntervalSnapshots.back(), CS::Timestamp);
  EXPECT_LE(open, history.mTimestamp);
  EXPECT_GE(open, history.mTimestamp - 1);
}

TEST_F(StreamControllerTest, BufferLengthShapesTheHistory) {
  StreamController& stream = makeStream();
  stream.setSnapshotInterval(milliseconds(5));
  std::this_thread::sleep_for(milliseconds(60));
  // About twelve 5 ms windows have ended by now, and the read closes them, leaving six held.
  stream.getCurrentCounters();  // closes the ended windows; six stay
  const auto& held = stream.getStream().getWindowHistory();
  ASSERT_EQ(held.size(), 6u);
  const std::int64_t oldest = held[0].mTimestamp;
  const std::int64_t second = held[1].mTimestamp;

  // Shrinking the length drops the newest held windows and keeps the oldest.
  stream.setSnapshotBufferLength(2);  // keeps the oldest two
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].mTimestamp, oldest);
  EXPECT_EQ(held[1].mTimestamp, second);

  // A length of zero keeps no closed windows, so a read returns only the open window and the
  // total.
  stream.setSnapshotBufferLength(0);
  std::this_thread::sleep_for(milliseconds(20));
  const CS::History history = stream.getHistoryCounters();
  EXPECT_EQ(history.mIntervalSnapshots.size(), 1u);
  EXPECT_EQ(history.mCumulativeSnapshots.size(), 1u);
}

TEST_F(StreamControllerTest, NewIntervalRestartsTheWindowAndKeepsTheTotal) {
  StreamController& stream = makeStream();
  TestFrame::Create(stream, 70);
  stream.setInterframeGap(std::chrono::microseconds(100));
  stream.setNumberOfPackets(4);
  stream.start();
  ASSERT_TRUE(WaitUntil([&] { return !stream.isRunning(); }));
  // A new interval starts a fresh open window aligned to 250 ms, while totals keep the four frames
  // sent and take the new interval as their duration.
  stream.setSnapshotInterval(milliseconds(250));
  EXPECT_EQ(stream.getSnapshotInterval(), 250000000);
  const CS::History history = stream.getHistoryCounters();
  const CS::Counters& open = history.mIntervalSnapshots.back();
  EXPECT_EQ(Value(open, CS::PacketCount), 0);
  EXPECT_EQ(Value(open, CS::Timestamp) % 250000000, 0);
  EXPECT_EQ(Value(history.mCumulativeSnapshots.back(), CS::PacketCount), 4);
  EXPECT_EQ(Value(history.mCumulativeSnapshots.back(), CS::IntervalDuration), 250000000);

  // Clearing resets the totals to the idle id set and zero packets.
  stream.clearCounters();
  const CS::History cleared = stream.getHistoryCounters();
  EXPECT_EQ(cleared.mCumulativeSnapshots.size(), 1u);
  EXPECT_EQ(Ids(cleared.mCumulativeSnapshots.back()), kIdleIds);
  EXPECT_EQ(Value(stream.getCurrentCounters().mCounters, CS::PacketCount), 0);
}

TEST_F(StreamControllerTest, PreparingTheScheduleStartsTheStream) {
  StreamController& stream = makeStream();
  TestFrame::Create(stream, 64);
  stream.setInterframeGap(milliseconds(1));
  // A 30 s wait keeps the stream starting for the whole test.
  stream.setInitialTimeToWait(std::chrono::seconds(30));  // keeps it starting, never active
  stream.prepare_schedules();
  EXPECT_TRUE(stream.isRunning());
  stream.prepare_schedules();  // a stream that is only starting is prepared again unchanged
  // Stopping the schedule does not stop the stream.
  stream.stop_schedules();
  EXPECT_TRUE(stream.isRunning());
  stream.stop();
  EXPECT_FALSE(stream.isRunning());
}

// The stream belongs to the port, not to the creating session, so it keeps working after that
// session is cleaned up and deleted.
TEST_F(StreamControllerTest, StreamOutlivesTheSessionThatCreatedIt) {
  auto creator = std::make_unique<RPC::ClientSession>();
  StreamController& stream = StreamController::Create(port(), *creator);
  const RPC::RemoteId id = stream.getRemoteId();
  TestFrame::Create(stream, 64);
  creator->cleanup();  // the creating client leaves; the port belongs to another
  creator.reset();     // any later use of that session would be a use after free

  stream.setInterframeGap(milliseconds(1));
  stream.start();
  EXPECT_TRUE(stream.isRunning());
  stream.stop();
  stream.destroy();
  // Destroying the stream removes its id from the lookup table.
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(id), nullptr);

  // The other order: the stream goes first, the session's clean-up finds nothing to do.
  auto second = std::make_unique<RPC::ClientSession>();
  // Destroying first, then cleaning up the session, must also finish without error.
  StreamController::Create(port(), *second).destroy();
  second->cleanup();
}

TEST_F(StreamControllerTest, DestroyingThePortStopsTheStreamAndDetachesIt) {
  StreamController& stream = makeStream();
  const RPC::RemoteId id = stream.getRemoteId();
  const RPC::RemoteId schedule = stream.getStartSchedule().getRemoteId();
  TestFrame::Create(stream, 64);
  stream.setInterframeGap(std::chrono::microseconds(50));
  TxContext& context = txContext();
  const double stackRate = context.getStackRate();
  stream.start();
  ASSERT_TRUE(WaitUntil([&] { return stream.getStream().getState() == Stream::State::Active; }));
  ASSERT_EQ(context.getStreams().size(), 1u);

  // Destroying the port takes its stream and start schedule out of the lookup table, removes the
  // stream from the transmit context and gives back its booked rate.
  port().destroy();
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(id), nullptr);
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(schedule), nullptr);
  EXPECT_TRUE(context.getStreams().empty());
  EXPECT_DOUBLE_EQ(context.getStackRate(), stackRate);
}

}  // namespace
