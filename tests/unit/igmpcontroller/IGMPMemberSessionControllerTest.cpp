#include "IGMPControllerBed.h"

#include <Calverin/IGMPIPMulticastListenSchedule.h>
#include <Calverin/IGMPJoinSchedule.h>
#include <Calverin/IGMPLeaveSchedule.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/ICMPChecksum.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace Calverin {
namespace Testing {
namespace {

using namespace std::chrono_literals;
using Communication::IGMP::FilterMode;
using Communication::IGMP::Version;

const IPv4Address kGroup(239, 1, 2, 3);
const IPv4Address kA(10, 1, 0, 1);

template <typename E, typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return std::get<1>(e.getDetails());
  }
  ADD_FAILURE() << "no " << typeid(E).name();
  return "";
}

std::size_t SessionCount(IGMPControllerBed& bed) {
  return bed.run([&](Stack::Internal in) { return bed.mIGMP.getIGMPProtocol().getSessionCount(in); });
}

Bytes Version3GeneralQuery(std::uint8_t qrv) {
  Bytes m = {0x11, 10, 0, 0, 0, 0, 0, 0, qrv, 125, 0, 0};
  const std::uint16_t sum = static_cast<std::uint16_t>(~Stack::CheckSum16(m.data(), m.size()));
  m[2] = static_cast<std::uint8_t>(sum >> 8);
  m[3] = static_cast<std::uint8_t>(sum);
  return m;
}

TEST(IGMPMemberSessionController, RefusalsLeaveTheMembershipAsItWas) {
  IGMPControllerBed bed;
  IGMPMemberSessionController& s = IGMPMemberSessionController::Create(bed.mIGMP, kGroup);
  EXPECT_EQ(MessageOf<Communication::NotAllowed>([&] { s.Join(); }), "Join");
  EXPECT_EQ(MessageOf<Communication::NotAllowed>([&] { s.Leave(); }), "Leave");
  EXPECT_EQ(MessageOf<Communication::NotAllowed>([&] { s.IPMulticastListen(FilterMode::Include, {}); }),
            "IPMulticastListen");
  EXPECT_THROW(s.getMemberSession(), Communication::SessionUnavailable);
  for (int version : {0, 4})
    EXPECT_EQ(MessageOf<Communication::UnsupportedConfig>([&] { s.Initialize(static_cast<Version>(version)); }),
              "IGMP Version");
  s.Initialize(Version::IGMPv2);
  EXPECT_EQ(MessageOf<Communication::ConfigAttemptedDuringRun>([&] { s.Initialize(Version::IGMPv3); }),
            "Initialize IGMP Member Session");
  EXPECT_EQ(s.getMemberSession().getVersion(), Stack::IGMPVersion::IGMPv2);
  EXPECT_EQ(MessageOf<Communication::NotAllowed>([&] { s.IPMulticastListen(static_cast<FilterMode>(2), {}); }),
            "IPMulticastListen");
  IGMPMemberSessionController& twin = IGMPMemberSessionController::Create(bed.mIGMP, kGroup);
  EXPECT_THROW(twin.Initialize(Version::IGMPv2), Stack::SessionAlreadyExists);
  EXPECT_THROW(IGMPMemberSessionController::FindMemberSession(bed.mIGMP, IPv4Address()),
               Communication::SessionUnavailable);
  EXPECT_THROW(IGMPMemberSessionController::FindMemberSession(bed.mIGMP, IPv4Address(239, 9, 9, 9)),
               Communication::SessionUnavailable);
  EXPECT_EQ(IGMPMemberSessionController::FindMemberSession(bed.mIGMP, kGroup).lock().get(), &s.getMemberSession());

  IGMPMemberSessionController& v3 = bed.member(Version::IGMPv3, IPv4Address(239, 1, 2, 4));
  EXPECT_EQ(MessageOf<Communication::UnsupportedConfig>([&] { v3.IPMulticastListen(static_cast<FilterMode>(2), {}); }),
            "IGMPv3 filter mode");
  std::vector<IPv4Address> many;
  for (std::uint32_t i = 0; i <= Stack::IGMPv3MaxSourcesPerReport; ++i)
    many.push_back(IPv4Address(10, std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)));
  many.push_back(many.front());  // counted once
  EXPECT_EQ(MessageOf<Communication::InvalidConfig>([&] { v3.IPMulticastListen(FilterMode::Include, many); }),
            "16374");
  IGMPIPMulticastListenSchedule& schedule = v3.createChild<IGMPIPMulticastListenSchedule>();
  schedule.setSourceList({kA, kA});
  EXPECT_THROW(schedule.setSourceList(many), Communication::InvalidConfig);
  EXPECT_EQ(schedule.getSourceList(), (std::vector<IPv4Address>{kA, kA}));
  EXPECT_EQ(bed.run([&](Stack::Internal) { return v3.getMemberSession().getFilterMode(); }),
            Stack::IGMPv3FilterMode::Include);
}

TEST(IGMPMemberSessionController, AFilterChangeWaitsForThePreviousOneAtMostALittleOverASecond) {
  IGMPControllerBed bed;
  IGMPMemberSessionController& s = bed.member(Version::IGMPv3, kGroup);
  s.IPMulticastListen(FilterMode::Exclude, {});
  const auto started = std::chrono::steady_clock::now();
  s.IPMulticastListen(FilterMode::Exclude, {kA});  // after the first change's repetition (at most 1 s)
  EXPECT_LE(std::chrono::steady_clock::now() - started, 1100ms);
  EXPECT_EQ(bed.igmp().size(), 3u);

  // A querier's robustness of 7 makes the next change last longer than the wait.
  bed.receive(Version3GeneralQuery(7), IPv4Address(224, 0, 0, 1));
  std::this_thread::sleep_for(1100ms);
  s.IPMulticastListen(FilterMode::Include, {});
  EXPECT_THROW(s.IPMulticastListen(FilterMode::Exclude, {}), Stack::FutureTimeout);
  EXPECT_EQ(bed.run([&](Stack::Internal) { return s.getMemberSession().getFilterMode(); }),
            Stack::IGMPv3FilterMode::Include);
}

TEST(IGMPMemberSessionController, DestroyDuringARepeatedChangeLeavesAndFreesTheGroup) {
  IGMPControllerBed bed;
  for (int round = 0; round < 3; ++round) {
    IGMPMemberSessionController& s = bed.member(Version::IGMPv3, kGroup);
    s.IPMulticastListen(FilterMode::Exclude, {kA});
    std::this_thread::sleep_for(100ms);
    bed.clear();
    s.destroy();
    const auto sent = bed.igmp();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent.back()[8], 3);  // CHANGE_TO_INCLUDE_MODE
    EXPECT_EQ(sent.back()[11], 0);
    EXPECT_EQ(SessionCount(bed), 0u);
  }
  std::this_thread::sleep_for(1100ms);  // the cancelled repetitions stay silent
  const auto sent = bed.igmp();
  EXPECT_EQ(sent.size(), 1u);
}

// Schedule runs on the stack thread against the RPC thread's openings, closings and settings.
TEST(IGMPMemberSessionController, SchedulesRunWhileTheMembershipComesAndGoes) {
  IGMPControllerBed bed;
  for (int round = 0; round < 40; ++round) {
    IGMPMemberSessionController& v2 = IGMPMemberSessionController::Create(bed.mIGMP, kGroup);
    IGMPMemberSessionController& v3 = IGMPMemberSessionController::Create(bed.mIGMP, IPv4Address(239, 1, 2, 9));
    IGMPJoinSchedule& join = v2.createChild<IGMPJoinSchedule>();
    IGMPLeaveSchedule& leave = v2.createChild<IGMPLeaveSchedule>();
    IGMPIPMulticastListenSchedule& listen = v3.createChild<IGMPIPMulticastListenSchedule>();
    const auto now = std::chrono::steady_clock::now();
    join.startSchedule(now);
    listen.startSchedule(now);
    v2.Initialize(Version::IGMPv2);
    listen.setFilterMode(FilterMode::Exclude);
    v3.Initialize(Version::IGMPv3);
    listen.setSourceList({kA});
    leave.startSchedule(std::chrono::steady_clock::now());
    v2.prepare_schedules();
    v2.start_schedules(std::chrono::steady_clock::now());
    if (round % 2) RunFor(bed.mServer, 1ms);
    v2.destroy();
    v3.destroy();
    ASSERT_EQ(SessionCount(bed), 0u) << round;
  }
  bed.run([](Stack::Internal) {});
  EXPECT_EQ(SessionCount(bed), 0u);
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
