/*
 * Runs TestSchedule objects under a TestNode of a TestRoot and checks the schedule life cycle:
 * Waiting after a start, back to Initial after a run, Stopped after a stop. Runs happen on the
 * root's protocol stack thread, so the fixture counts them in an atomic, and tests wait with
 * WaitFor or Drain before reading status. It also covers stale armings after stop and restart,
 * reschedule from inside a run, errors thrown by a run, destroyed owners, and the list helpers
 * PrepareSchedules and StartSchedules.
 */
#include "TestTree.h"

#include "../common/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace Calverin {
namespace Testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class ScheduleTest : public ::testing::Test {
 protected:
  // mServer is declared before mRoot, so it is built before the root is created on it.
  ScheduleTest() : mRoot(TestRoot::Create(mServer)), mOwner(TestNode::Create(mRoot, "owner")) {
    // Runs arrive on the stack thread, hence the atomic counter.
    mOwner.onRun = [this](Stack::Internal, AbstractScheduleController&) { ++mRuns; };
  }
  // The root is destroyed here, before mServer, which is declared first and so destroyed last.
  ~ScheduleTest() override { mRoot.destroy(); }

  bool waitForRuns(int n) {
    // Returns a bool that the tests assert on.
    return WaitFor(mServer, [&] { return mRuns.load() >= n; });
  }
  // Tests call this after a run, before reading status or counts.
  void drain() { Drain(mRoot.getProtocolStack()); }

  RPC::Server mServer;
  TestRoot& mRoot;
  TestNode& mOwner;
  std::atomic<int> mRuns{0};
};

TEST_F(ScheduleTest, RunsOnceAtStartPlusInitialWaitAndCanStartAgain) {
  LogCapture capture;
  TestSchedule& schedule = TestSchedule::Create(mOwner);
  schedule.setInitialTimeToWait(std::chrono::nanoseconds(milliseconds(20)).count());
  // A start time in the past with a short wait: due soon, not at once.
  schedule.startSchedule(Clock::now() - milliseconds(1));
  // A second start while Waiting is refused with a log line and adds no run: mRuns ends at 1.
  schedule.startSchedule(Clock::now());
  EXPECT_TRUE(capture.contains("Calverin::Testing::TestSchedule::start: already started."));
  EXPECT_EQ(schedule.getStatus(), AbstractScheduleController::Waiting);
  ASSERT_TRUE(waitForRuns(1));
  drain();
  // After its run the schedule is back in Initial and can be started again.
  EXPECT_EQ(schedule.getStatus(), AbstractScheduleController::Initial);
  EXPECT_EQ(mRuns.load(), 1);

  schedule.setInitialTimeToWait(0);
  schedule.startSchedule(Clock::now());
  ASSERT_TRUE(waitForRuns(2));
}

TEST_F(ScheduleTest, StoppedOrRestartedArmingsAreDropped) {
  LogCapture capture;
  TestSchedule& schedule = TestSchedule::Create(mOwner);
  schedule.setInitialTimeToWait(std::chrono::nanoseconds(milliseconds(50)).count());
  schedule.startSchedule(Clock::now());
  // Stopped before the 50 ms wait ends; the armed task still fires, sees Stopped and skips the
  // run.
  schedule.stopSchedule();
  EXPECT_EQ(schedule.getStatus(), AbstractScheduleController::Stopped);
  ASSERT_TRUE(WaitFor(mServer, [&] {
    return capture.contains(
        "Calverin::Testing::TestSchedule::do_start: don't run because status changed from Waiting to Stopped");
  }));
  EXPECT_EQ(mRuns.load(), 0);

  // Stop and start again: the first arming fires with an old ticket.
  schedule.startSchedule(Clock::now());
  schedule.stopSchedule();
  // The second start is 100 ms ahead, so the first arming comes due first and is refused by its
  // ticket; only the second one runs.
  schedule.startSchedule(Clock::now() + milliseconds(100));
  ASSERT_TRUE(waitForRuns(1));
  EXPECT_TRUE(capture.contains("Calverin::Testing::TestSchedule::do_start: don't run because the schedule was stopped "
                               "(counter mismatch detected)."));
  drain();
  EXPECT_EQ(mRuns.load(), 1);
}

TEST_F(ScheduleTest, RescheduleRearmsFromTheRunUntilStopped) {
  LogCapture capture;
  TestSchedule& schedule = TestSchedule::Create(mOwner);
  mOwner.onRun = [this](Stack::Internal internal, AbstractScheduleController& s) {
    // Runs 1 and 2 re-arm, run 3 does not.
    if (++mRuns < 3) s.reschedule(internal);
  };
  schedule.startSchedule(Clock::now());
  ASSERT_TRUE(waitForRuns(3));

  // Stopped while its run executes: the status stays Stopped and the re-arm is refused.
  mOwner.onRun = [this](Stack::Internal internal, AbstractScheduleController& s) {
    // Stop then reschedule inside a run: both log lines checked below are expected, and the status
    // stays Stopped.
    s.stopSchedule();
    s.reschedule(internal);
    ++mRuns;
  };
  schedule.startSchedule(Clock::now());
  ASSERT_TRUE(WaitFor(mServer, [&] {
    return capture.contains(
        "Reschedule is not allowed in stopped state. You can use start-schedule to restart it.");
  }));
  EXPECT_TRUE(capture.contains("Reschedule rejected because we are in stopped state."));
  EXPECT_EQ(schedule.getStatus(), AbstractScheduleController::Stopped);
}

TEST_F(ScheduleTest, RunErrorsAreContained) {
  LogCapture capture;
  TestSchedule& schedule = TestSchedule::Create(mOwner);
  mOwner.onRun = [this](Stack::Internal, AbstractScheduleController&) {
    ++mRuns;
    throw std::runtime_error("run failed");
  };
  schedule.startSchedule(Clock::now());
  ASSERT_TRUE(waitForRuns(1));
  drain();
  EXPECT_TRUE(capture.contains("Error occurred during schedule start: run failed"));
  // A std::exception is logged and the schedule returns to Initial, as after a normal run.
  EXPECT_EQ(schedule.getStatus(), AbstractScheduleController::Initial);

  // Anything else leaves the status Waiting until a stop.
  mOwner.onRun = [this](Stack::Internal, AbstractScheduleController&) {
    ++mRuns;
    throw 42;
  };
  schedule.startSchedule(Clock::now());
  ASSERT_TRUE(waitForRuns(2));
  drain();
  EXPECT_EQ(schedule.getStatus(), AbstractScheduleController::Waiting);
}

TEST_F(ScheduleTest, DestroyedScheduleRunsNothing) {
  TestNode& other = TestNode::Create(mRoot, "other");
  other.onRun = [this](Stack::Internal, AbstractScheduleController&) { ++mRuns; };
  TestSchedule& schedule = TestSchedule::Create(other);
  schedule.setInitialTimeToWait(std::chrono::nanoseconds(milliseconds(30)).count());
  schedule.startSchedule(Clock::now());
  // The capture starts after the start call, so only messages from the destroy onward are checked.
  LogCapture capture;
  other.destroy();
  // Sleeping past the 30 ms due time gives the arming its chance to fire before the checks.
  std::this_thread::sleep_for(milliseconds(60));
  drain();
  EXPECT_EQ(mRuns.load(), 0);
  for (const auto& text : capture.texts()) EXPECT_EQ(text.find("do_start"), std::string::npos) << text;
}

TEST_F(ScheduleTest, ListOperationsUndoWhatTheyDidOnFailure) {
  LogCapture capture;
  TestSchedule& first = TestSchedule::Create(mOwner);
  TestNode& failing = TestNode::Create(mRoot, "failing");
  failing.onPrepare = [](AbstractScheduleController&) { throw std::runtime_error("not ready"); };
  TestSchedule& second = TestSchedule::Create(failing);
  TestSchedule& third = TestSchedule::Create(mOwner);
  int prepared = 0;
  mOwner.onPrepare = [&](AbstractScheduleController&) { ++prepared; };

  // PrepareSchedules prepares in list order and stops at the first failure, rethrowing it.
  EXPECT_THROW(PrepareSchedules({&first, &second, &third}), std::runtime_error);
  EXPECT_EQ(prepared, 1);  // the third was never prepared
  // first, prepared before the failure, ends Stopped; third was never reached and stays Initial.
  EXPECT_EQ(first.getStatus(), AbstractScheduleController::Stopped);
  EXPECT_EQ(third.getStatus(), AbstractScheduleController::Initial);
  EXPECT_TRUE(capture.contains("Failed to prepare schedule: not ready"));

  // A schedule on a port whose stack has stopped cannot start; the caller sees success.
  RPC::Server otherServer;
  TestRoot& stopped = TestRoot::Create(otherServer);
  TestNode& stoppedOwner = TestNode::Create(stopped, "stopped");
  TestSchedule& unstartable = TestSchedule::Create(stoppedOwner);
  // Stopping the other root's scheduler makes starting unstartable fail.
  stopped.getProtocolStack().getScheduler().stopScheduler();
  // A 60 s wait ensures first cannot have run by the time it is checked.
  first.setInitialTimeToWait(std::chrono::nanoseconds(std::chrono::seconds(60)).count());
  // StartSchedules does not throw; it logs the reason, leaves first Stopped and never starts
  // third.
  StartSchedules(Clock::now(), {&first, &unstartable, &third});
  EXPECT_TRUE(capture.contains("Failed to start protocol stack schedule. Reason: Stopped"));
  EXPECT_EQ(first.getStatus(), AbstractScheduleController::Stopped);
  EXPECT_EQ(third.getStatus(), AbstractScheduleController::Initial);
  // The root is destroyed while otherServer is still in scope.
  stopped.destroy();
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
