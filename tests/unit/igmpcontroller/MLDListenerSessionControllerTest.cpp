/*
 * Checks the MLD listener session controller on its own and through the shared membership cases.
 * The refusals test covers operations before Initialize, out-of-range versions and filter modes, a
 * group claimed twice through two MLD objects, groups MLDv2 rejects, lookups, and source lists too
 * large for a report. Each refusal must leave the session readable as before. Another test checks
 * that destroying a listening MLDv1 session sends Done. MLDFamily maps the shared cases' names
 * onto the MLD bed and controller.
 */
#include "MLDControllerBed.h"
#include "MembershipControllerCases.h"

#include <Calverin/Controllers/MLDv1StartSchedule.h>
#include <Calverin/Controllers/MLDv1StopSchedule.h>
#include <Calverin/Controllers/MLDv2IPMulticastListenSchedule.h>

#include <Failures.h>

#include <gtest/gtest.h>

#include <vector>

namespace Calverin {
namespace Testing {
namespace {

using namespace std::chrono_literals;
using Communication::MLD::FilterMode;
using Communication::MLD::Version;

const IPv6Address kGroup = IPv6Address::FromString("ff05::1:3");
const IPv6Address kA = IPv6Address::FromString("2001:db8::a");

// Read inside bed.run, like every other stack object in these tests; run returns the lambda's
// value.
std::size_t SessionCount(MLDControllerBed& bed) {
  return bed.run([&](Stack::Internal in) { return bed.mMLD->getMLDProtocol().getSessionCount(in); });
}

// An MLDv2 general query with the robustness variable, 1 s to answer.
Bytes GeneralQuery(std::uint8_t qrv) {
  // Type 130 (query), code 0, a zero checksum that receive fills in, a maximum response of 0x03e8
  // = 1000 ms and two reserved bytes, then the unspecified group (16 zeros) that makes the query
  // general.
  Bytes m = {130, 0, 0, 0, 0x03, 0xe8, 0, 0};
  m.insert(m.end(), 16, 0);
  // The S flag stays clear for qrv up to 7; 125 is the query interval code, followed by a zero
  // source count, 28 bytes in all.
  m.insert(m.end(), {qrv, 125, 0, 0});
  return m;
}

TEST(MLDListenerSessionController, RefusalsLeaveTheSessionAsItWas) {
  MLDControllerBed bed;
  MLDMulticastListenerSessionController& s = MLDMulticastListenerSessionController::Create(*bed.mMLD, kGroup);
  // Before Initialize there is no stack session, so each operation is refused with its own name.
  EXPECT_EQ(FailureOf<Communication::NotAllowed>([&] { s.StartListening(); }), "StartListening");
  EXPECT_EQ(FailureOf<Communication::NotAllowed>([&] { s.StopListening(); }), "StopListening");
  EXPECT_EQ(FailureOf<Communication::NotAllowed>([&] { s.IPv6MulticastListen(FilterMode::Include, {}); }),
            "IPv6MulticastListen");
  EXPECT_THROW(s.getMulticastListenerSession(), Communication::SessionUnavailable);
  // 0 and 3 lie on either side of the two supported versions.
  for (int version : {0, 3})
    EXPECT_EQ(FailureOf<Communication::UnsupportedConfig>([&] { s.Initialize(static_cast<Version>(version)); }),
              "MLD Version");
  s.Initialize(Version::MLDv1);
  EXPECT_EQ(FailureOf<Communication::ConfigAttemptedDuringRun>([&] { s.Initialize(Version::MLDv2); }),
            "Initialize MLD Multicast Listener Session");
  EXPECT_EQ(FailureOf<Communication::NotAllowed>([&] { s.IPv6MulticastListen(FilterMode::Include, {}); }),
            "IPv6MulticastListen");
  // The same address under another MLD object of the port.
  MLDController& other = bed.mRoot.createChild<MLDController>();
  // Both MLD objects of the port share one protocol, so a group can have only one session among
  // them.
  EXPECT_EQ(&other.getMLDProtocol(), &bed.mMLD->getMLDProtocol());
  MLDMulticastListenerSessionController& twin = MLDMulticastListenerSessionController::Create(other, kGroup);
  EXPECT_THROW(twin.Initialize(Version::MLDv1), Stack::SessionAlreadyExists);
  // Three link-scope groups, the unspecified address and a unicast address are each refused as
  // MLDv2 groups.
  for (const char* bad : {"ff02::1", "ff02::2", "ff02::16", "::", "2001:db8::1"}) {
    MLDMulticastListenerSessionController& made =
        MLDMulticastListenerSessionController::Create(*bed.mMLD, IPv6Address::FromString(bad));
    EXPECT_THROW(made.Initialize(Version::MLDv2), Stack::MLDv2InvalidMulticastAddress) << bad;
  }
  // The lookup goes by group through the shared protocol and returns a weak pointer; for an
  // unknown group it throws rather than returning an empty pointer.
  EXPECT_THROW(MLDMulticastListenerSessionController::FindMulticastListenerSession(*bed.mMLD, IPv6Address()),
               Communication::SessionUnavailable);
  EXPECT_THROW(MLDMulticastListenerSessionController::FindMulticastListenerSession(
                   *bed.mMLD, IPv6Address::FromString("ff05::9")),
               Communication::SessionUnavailable);
  EXPECT_EQ(MLDMulticastListenerSessionController::FindMulticastListenerSession(other, kGroup).lock().get(),
            &s.getMulticastListenerSession());

  MLDMulticastListenerSessionController& v2 = bed.session(Version::MLDv2, IPv6Address::FromString("ff05::1:4"));
  EXPECT_EQ(
      FailureOf<Communication::UnsupportedConfig>([&] { v2.IPv6MulticastListen(static_cast<FilterMode>(2), {}); }),
      "MLDv2 filter mode");
  EXPECT_EQ(FailureOf<Communication::NotAllowed>([&] { v2.StartListening(); }), "StartListening");
  std::vector<IPv6Address> many;
  // 90 distinct sources, 2001:db8:: to 2001:db8::59, differing only in the last byte.
  for (int i = 0; i < 90; ++i) {
    IPv6Address::Bytes b = kA.bytes();
    b[15] = static_cast<std::uint8_t>(i);
    many.push_back(IPv6Address(b));
  }
  many.push_back(many.front());  // counted once
  // Because the duplicate counts once, 90 distinct sources alone make the report too large.
  EXPECT_THROW(v2.IPv6MulticastListen(FilterMode::Include, many), Stack::MLDv2ReportTooLarge);
  MLDv2IPMulticastListenSchedule& schedule = v2.createChild<MLDv2IPMulticastListenSchedule>();
  // The schedule refuses the same list with the distinct count in its message, yet keeps a short
  // list exactly as given, duplicates included.
  EXPECT_EQ(FailureOf<Communication::InvalidConfig>([&] { schedule.setSourceList(many); }), "90");
  schedule.setSourceList({kA, kA});
  EXPECT_EQ(schedule.getSourceList(), (std::vector<IPv6Address>{kA, kA}));
  EXPECT_EQ(schedule.getFilterMode(), FilterMode::Include);
  EXPECT_EQ(bed.run([&](Stack::Internal) { return v2.getMulticastListenerSession().getFilterMode(); }),
            Stack::MLDv2FilterMode::Include);
}

TEST(MLDListenerSessionController, DestroyOfAListeningMLDv1SessionSaysDone) {
  MLDControllerBed bed;
  MLDMulticastListenerSessionController& v1 = bed.session(Version::MLDv1, kGroup);
  v1.StartListening();
  // Drops the Report that StartListening sent, so only what destroy sends is counted.
  bed.clear();
  v1.destroy();
  const auto sent = bed.mld();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 132);  // Done
  EXPECT_EQ(SessionCount(bed), 0u);
}

// Gives MembershipControllerCases.h the names it expects: kOlder is the version that starts and
// stops, kNewer the one that sets source filters.
struct MLDFamily {
  using Bed = MLDControllerBed;
  using Controller = MLDMulticastListenerSessionController;
  using Version = Communication::MLD::Version;
  using FilterMode = Communication::MLD::FilterMode;
  using Address = IPv6Address;
  using StartSchedule = MLDv1StartSchedule;
  using StopSchedule = MLDv1StopSchedule;
  using ListenSchedule = MLDv2IPMulticastListenSchedule;
  static constexpr Version kOlder = Version::MLDv1;
  static constexpr Version kNewer = Version::MLDv2;

  static IPv6Address group() { return kGroup; }
  static IPv6Address otherGroup() { return IPv6Address::FromString("ff05::1:9"); }
  static IPv6Address source() { return kA; }
  static Controller& create(Bed& bed, const IPv6Address& group) { return Controller::Create(*bed.mMLD, group); }
  static Controller& open(Bed& bed, Version version, const IPv6Address& group) { return bed.session(version, group); }
  static void listen(Controller& s, FilterMode mode, const std::vector<IPv6Address>& sources) {
    s.IPv6MulticastListen(mode, sources);
  }
  static bool includes(Bed& bed, Controller& s) {
    return bed.run([&](Stack::Internal) { return s.getMulticastListenerSession().getFilterMode(); }) ==
           Stack::MLDv2FilterMode::Include;
  }
  // Starts at the ICMPv6 type, so in an MLDv2 report byte 8 is the first record's type and bytes
  // 10–11 its source count, the offsets the shared cases read.
  static std::vector<Bytes> sent(Bed& bed) { return bed.mld(); }
  static void querierRobustness(Bed& bed, std::uint8_t qrv) { bed.receive(GeneralQuery(qrv)); }
  static std::size_t sessionCount(Bed& bed) { return SessionCount(bed); }
};

// Runs every case registered in MembershipControllerCases.h with MLDFamily, under the prefix MLD.
INSTANTIATE_TYPED_TEST_SUITE_P(MLD, MembershipSessionController, MLDFamily);

}  // namespace
}  // namespace Testing
}  // namespace Calverin
