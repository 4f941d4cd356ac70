#include "MLDControllerBed.h"

#include <Calverin/MLDv1StartSchedule.h>
#include <Calverin/MLDv1StopSchedule.h>
#include <Calverin/MLDv2IPMulticastListenSchedule.h>
#include <Calverin/Stack/Future.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace Calverin {
namespace Testing {
namespace {

using namespace std::chrono_literals;
using Communication::MLD::FilterMode;
using Communication::MLD::Version;

const IPv6Address kGroup = IPv6Address::FromString("ff05::1:3");
const IPv6Address kA = IPv6Address::FromString("2001:db8::a");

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

std::size_t SessionCount(MLDControllerBed& bed) {
  return bed.run([&](Stack::Internal in) { return bed.mMLD->getMLDProtocol().getSessionCount(in); });
}

// An MLDv2 general query with the robustness variable, 1 s to answer.
Bytes GeneralQuery(std::uint8_t qrv) {
  Bytes m = {130, 0, 0, 0, 0x03, 0xe8, 0, 0};
  m.insert(m.end(), 16, 0);
  m.insert(m.end(), {qrv, 125, 0, 0});
  return m;
}

TEST(MLDListenerSessionController, RefusalsLeaveTheSessionAsItWas) {
  MLDControllerBed bed;
  MLDMulticastListenerSessionController& s = MLDMulticastListenerSessionController::Create(*bed.mMLD, kGroup);
  EXPECT_EQ(MessageOf<Communication::NotAllowed>([&] { s.StartListening(); }), "StartListening");
  EXPECT_EQ(MessageOf<Communication::NotAllowed>([&] { s.StopListening(); }), "StopListening");
  EXPECT_EQ(MessageOf<Communication::NotAllowed>([&] { s.IPv6MulticastListen(FilterMode::Include, {}); }),
            "IPv6MulticastListen");
  EXPECT_THROW(s.getMulticastListenerSession(), Communication::SessionUnavailable);
  for (int version : {0, 3})
    EXPECT_EQ(MessageOf<Communication::UnsupportedConfig>([&] { s.Initialize(static_cast<Version>(version)); }),
              "MLD Version");
  s.Initialize(Version::MLDv1);
  EXPECT_EQ(MessageOf<Communication::ConfigAttemptedDuringRun>([&] { s.Initialize(Version::MLDv2); }),
            "Initialize MLD Multicast Listener Session");
  EXPECT_EQ(MessageOf<Communication::NotAllowed>([&] { s.IPv6MulticastListen(FilterMode::Include, {}); }),
            "IPv6MulticastListen");
  // The same address under another MLD object of the port.
  MLDController& other = bed.mRoot.createChild<MLDController>();
  EXPECT_EQ(&other.getMLDProtocol(), &bed.mMLD->getMLDProtocol());
  MLDMulticastListenerSessionController& twin = MLDMulticastListenerSessionController::Create(other, kGroup);
  EXPECT_THROW(twin.Initialize(Version::MLDv1), Stack::SessionAlreadyExists);
  for (const char* bad : {"ff02::1", "ff02::2", "ff02::16", "::", "2001:db8::1"}) {
    MLDMulticastListenerSessionController& made =
        MLDMulticastListenerSessionController::Create(*bed.mMLD, IPv6Address::FromString(bad));
    EXPECT_THROW(made.Initialize(Version::MLDv2), Stack::MLDv2InvalidMulticastAddress) << bad;
  }
  EXPECT_THROW(MLDMulticastListenerSessionController::FindMulticastListenerSession(*bed.mMLD, IPv6Address()),
               Communication::SessionUnavailable);
  EXPECT_THROW(MLDMulticastListenerSessionController::FindMulticastListenerSession(
                   *bed.mMLD, IPv6Address::FromString("ff05::9")),
               Communication::SessionUnavailable);
  EXPECT_EQ(MLDMulticastListenerSessionController::FindMulticastListenerSession(other, kGroup).lock().get(),
            &s.getMulticastListenerSession());

  MLDMulticastListenerSessionController& v2 = bed.session(Version::MLDv2, IPv6Address::FromString("ff05::1:4"));
  EXPECT_EQ(MessageOf<Communication::UnsupportedConfig>([&] { v2.IPv6MulticastListen(static_cast<FilterMode>(2), {}); }),
            "MLDv2 filter mode");
  EXPECT_EQ(MessageOf<Communication::NotAllowed>([&] { v2.StartListening(); }), "StartListening");
  std::vector<IPv6Address> many;
  for (int i = 0; i < 90; ++i) {
    IPv6Address::Bytes b = kA.bytes();
    b[15] = static_cast<std::uint8_t>(i);
    many.push_back(IPv6Address(b));
  }
  many.push_back(many.front());  // counted once
  EXPECT_THROW(v2.IPv6MulticastListen(FilterMode::Include, many), Stack::MLDv2ReportTooLarge);
  MLDv2IPMulticastListenSchedule& schedule = v2.createChild<MLDv2IPMulticastListenSchedule>();
  EXPECT_EQ(MessageOf<Communication::InvalidConfig>([&] { schedule.setSourceList(many); }), "90");
  schedule.setSourceList({kA, kA});
  EXPECT_EQ(schedule.getSourceList(), (std::vector<IPv6Address>{kA, kA}));
  EXPECT_EQ(schedule.getFilterMode(), FilterMode::Include);
  EXPECT_EQ(bed.run([&](Stack::Internal) { return v2.getMulticastListenerSession().getFilterMode(); }),
            Stack::MLDv2FilterMode::Include);
}

TEST(MLDListenerSessionController, AFilterChangeWaitsForThePreviousOneAtMostALittleOverASecond) {
  MLDControllerBed bed;
  MLDMulticastListenerSessionController& s = bed.session(Version::MLDv2, kGroup);
  s.IPv6MulticastListen(FilterMode::Exclude, {});
  const auto started = std::chrono::steady_clock::now();
  s.IPv6MulticastListen(FilterMode::Exclude, {kA});  // after the first change's repetition
  EXPECT_LE(std::chrono::steady_clock::now() - started, 1100ms);
  EXPECT_EQ(bed.mld().size(), 3u);

  // A querier's robustness of 7 makes the next change last longer than the wait.
  bed.receive(GeneralQuery(7));
  std::this_thread::sleep_for(1100ms);
  s.IPv6MulticastListen(FilterMode::Include, {});
  EXPECT_THROW(s.IPv6MulticastListen(FilterMode::Exclude, {}), Stack::FutureTimeout);
  EXPECT_EQ(bed.run([&](Stack::Internal) { return s.getMulticastListenerSession().getFilterMode(); }),
            Stack::MLDv2FilterMode::Include);
}

TEST(MLDListenerSessionController, DestroyDuringARepeatedChangeLeavesTheGroup) {
  MLDControllerBed bed;
  for (int round = 0; round < 2; ++round) {
    MLDMulticastListenerSessionController& s = bed.session(Version::MLDv2, kGroup);
    s.IPv6MulticastListen(FilterMode::Exclude, {});
    std::this_thread::sleep_for(100ms);
    bed.clear();
    s.destroy();
    const auto sent = bed.mld();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent.back()[8], 3);   // CHANGE_TO_INCLUDE_MODE
    EXPECT_EQ(sent.back()[11], 0);  // no sources
    EXPECT_EQ(SessionCount(bed), 0u);
  }
  std::this_thread::sleep_for(1100ms);  // the cancelled repetitions stay silent
  EXPECT_EQ(bed.mld().size(), 1u);

  MLDMulticastListenerSessionController& v1 = bed.session(Version::MLDv1, kGroup);
  v1.StartListening();
  bed.clear();
  v1.destroy();
  const auto sent = bed.mld();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 132);  // Done
}

// Schedule runs on the stack thread against the RPC thread's openings, closings and settings.
TEST(MLDListenerSessionController, SchedulesRunWhileTheSessionComesAndGoes) {
  MLDControllerBed bed;
  for (int round = 0; round < 40; ++round) {
    MLDMulticastListenerSessionController& v1 = MLDMulticastListenerSessionController::Create(*bed.mMLD, kGroup);
    MLDMulticastListenerSessionController& v2 =
        MLDMulticastListenerSessionController::Create(*bed.mMLD, IPv6Address::FromString("ff05::1:9"));
    MLDv1StartSchedule& start = v1.createChild<MLDv1StartSchedule>();
    MLDv1StopSchedule& stop = v1.createChild<MLDv1StopSchedule>();
    MLDv2IPMulticastListenSchedule& listen = v2.createChild<MLDv2IPMulticastListenSchedule>();
    const auto now = std::chrono::steady_clock::now();
    start.startSchedule(now);
    listen.startSchedule(now);
    v1.Initialize(Version::MLDv1);
    listen.setFilterMode(FilterMode::Exclude);
    v2.Initialize(Version::MLDv2);
    listen.setSourceList({kA});
    stop.startSchedule(std::chrono::steady_clock::now());
    v1.prepare_schedules();
    v1.start_schedules(std::chrono::steady_clock::now());
    if (round % 2) RunFor(bed.mServer, 1ms);
    v1.destroy();
    v2.destroy();
    ASSERT_EQ(SessionCount(bed), 0u) << round;
  }
  bed.run([](Stack::Internal) {});
  EXPECT_EQ(SessionCount(bed), 0u);
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
