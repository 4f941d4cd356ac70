#pragma once

// What the multicast session objects (IGMP member, MLD listener) must both do, written once
// over a family F that names the family's bed, objects and messages:
//   Bed, Controller, Version, FilterMode, Address; StartSchedule, StopSchedule, ListenSchedule
//   Version kOlder (starts and stops), kNewer (sets a filter); group(), otherGroup(), source()
//   create(bed, group), open(bed, version, group), listen(controller, mode, sources),
//   includes(bed, controller) (the stack session's filter mode is INCLUDE), sent(bed) (the
//   messages sent, from the message type on), querierRobustness(bed, qrv) (a general query
//   with that robustness), sessionCount(bed).

#include <Calverin/Stack/Future.h>

#include <RpcLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace Calverin {
namespace Testing {
namespace {

using namespace std::chrono_literals;

template <typename F>
class MembershipSessionController : public ::testing::Test {};

TYPED_TEST_SUITE_P(MembershipSessionController);

TYPED_TEST_P(MembershipSessionController, AFilterChangeWaitsForThePreviousOneAtMostALittleOverASecond) {
  using F = TypeParam;
  typename F::Bed bed;
  auto& s = F::open(bed, F::kNewer, F::group());
  F::listen(s, F::FilterMode::Exclude, {});
  const auto started = std::chrono::steady_clock::now();
  F::listen(s, F::FilterMode::Exclude, {F::source()});  // after the first change's repetition (at most 1 s)
  EXPECT_LE(std::chrono::steady_clock::now() - started, 1100ms);
  EXPECT_EQ(F::sent(bed).size(), 3u);

  // A querier's robustness of 7 makes the next change last longer than the wait.
  F::querierRobustness(bed, 7);
  std::this_thread::sleep_for(1100ms);
  F::listen(s, F::FilterMode::Include, {});
  EXPECT_THROW(F::listen(s, F::FilterMode::Exclude, {}), Stack::FutureTimeout);
  EXPECT_TRUE(F::includes(bed, s));
}

TYPED_TEST_P(MembershipSessionController, DestroyDuringARepeatedChangeLeavesAndFreesTheGroup) {
  using F = TypeParam;
  typename F::Bed bed;
  for (int round = 0; round < 4; ++round) {
    auto& s = F::open(bed, F::kNewer, F::group());
    // Excluding a source or none: the departure includes no source either way.
    const std::vector<typename F::Address> excluded =
        round % 2 ? std::vector<typename F::Address>() : std::vector<typename F::Address>{F::source()};
    F::listen(s, F::FilterMode::Exclude, excluded);
    std::this_thread::sleep_for(100ms);
    bed.clear();
    s.destroy();
    const auto sent = F::sent(bed);
    ASSERT_GE(sent.size(), 1u) << round;
    EXPECT_EQ(sent.back()[8], 3) << round;   // CHANGE_TO_INCLUDE_MODE
    EXPECT_EQ(sent.back()[11], 0) << round;  // no sources
    EXPECT_EQ(F::sessionCount(bed), 0u) << round;
  }
  std::this_thread::sleep_for(1100ms);  // the cancelled repetitions stay silent
  EXPECT_EQ(F::sent(bed).size(), 1u);
}

// Schedule runs on the stack thread against the RPC thread's openings, closings and settings.
TYPED_TEST_P(MembershipSessionController, SchedulesRunWhileTheSessionComesAndGoes) {
  using F = TypeParam;
  typename F::Bed bed;
  for (int round = 0; round < 40; ++round) {
    auto& older = F::create(bed, F::group());
    auto& newer = F::create(bed, F::otherGroup());
    auto& start = older.template createChild<typename F::StartSchedule>();
    auto& stop = older.template createChild<typename F::StopSchedule>();
    auto& listen = newer.template createChild<typename F::ListenSchedule>();
    const auto now = std::chrono::steady_clock::now();
    start.startSchedule(now);
    listen.startSchedule(now);
    older.Initialize(F::kOlder);
    listen.setFilterMode(F::FilterMode::Exclude);
    newer.Initialize(F::kNewer);
    listen.setSourceList({F::source()});
    stop.startSchedule(std::chrono::steady_clock::now());
    older.prepare_schedules();
    older.start_schedules(std::chrono::steady_clock::now());
    if (round % 2) RunFor(bed.mServer, 1ms);
    older.destroy();
    newer.destroy();
    ASSERT_EQ(F::sessionCount(bed), 0u) << round;
  }
  bed.run([](Stack::Internal) {});
  EXPECT_EQ(F::sessionCount(bed), 0u);
}

REGISTER_TYPED_TEST_SUITE_P(MembershipSessionController, AFilterChangeWaitsForThePreviousOneAtMostALittleOverASecond,
                            DestroyDuringARepeatedChangeLeavesAndFreesTheGroup,
                            SchedulesRunWhileTheSessionComesAndGoes);

}  // namespace
}  // namespace Testing
}  // namespace Calverin
