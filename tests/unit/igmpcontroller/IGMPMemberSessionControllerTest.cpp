/*
 * Tests IGMPMemberSessionController, the controller over one IGMP member session, on an
 * IGMPControllerBed. One test walks through the refusals a controller gives before and after
 * Initialize, and for bad filter modes or source lists. IGMPFamily then adapts the IGMP types and
 * helpers to the shared MembershipSessionController typed test suite, which is instantiated at the
 * end.
 */
#include "IGMPControllerBed.h"
#include "MembershipControllerCases.h"

#include <Calverin/Controllers/IGMPIPMulticastListenSchedule.h>
#include <Calverin/Controllers/IGMPJoinSchedule.h>
#include <Calverin/Controllers/IGMPLeaveSchedule.h>
#include <Calverin/Stack/ICMPChecksum.h>

#include <Failures.h>

#include <gtest/gtest.h>

#include <vector>

namespace Calverin {
namespace Testing {
namespace {

using namespace std::chrono_literals;
using Communication::IGMP::FilterMode;
using Communication::IGMP::Version;

const IPv4Address kGroup(239, 1, 2, 3);
const IPv4Address kA(10, 1, 0, 1);

std::size_t SessionCount(IGMPControllerBed& bed) {
  // The count is read inside run because getSessionCount takes the Internal token.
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
  // Before Initialize every operation is refused with NotAllowed naming it, and there is no member
  // session to get.
  EXPECT_EQ(FailureOf<Communication::NotAllowed>([&] { s.Join(); }), "Join");
  EXPECT_EQ(FailureOf<Communication::NotAllowed>([&] { s.Leave(); }), "Leave");
  EXPECT_EQ(FailureOf<Communication::NotAllowed>([&] { s.IPMulticastListen(FilterMode::Include, {}); }),
            "IPMulticastListen");
  EXPECT_THROW(s.getMemberSession(), Communication::SessionUnavailable);
  // 0 and 4 lie outside the versions and are refused as UnsupportedConfig.
  for (int version : {0, 4})
    EXPECT_EQ(FailureOf<Communication::UnsupportedConfig>([&] { s.Initialize(static_cast<Version>(version)); }),
              "IGMP Version");
  s.Initialize(Version::IGMPv2);
  // A second Initialize is refused, and the session stays IGMPv2.
  EXPECT_EQ(FailureOf<Communication::ConfigAttemptedDuringRun>([&] { s.Initialize(Version::IGMPv3); }),
            "Initialize IGMP Member Session");
  EXPECT_EQ(s.getMemberSession().getVersion(), Stack::IGMPVersion::IGMPv2);
  // On an IGMPv2 session a bad filter mode is refused as NotAllowed for the operation. The IGMPv3
  // session below refuses it as UnsupportedConfig for the mode.
  EXPECT_EQ(FailureOf<Communication::NotAllowed>([&] { s.IPMulticastListen(static_cast<FilterMode>(2), {}); }),
            "IPMulticastListen");
  IGMPMemberSessionController& twin = IGMPMemberSessionController::Create(bed.mIGMP, kGroup);
  // A group allows one session, so a second controller for kGroup throws from the stack when
  // initialized.
  EXPECT_THROW(twin.Initialize(Version::IGMPv2), Stack::SessionAlreadyExists);
  // Lookups fail for the unspecified address and for a group with no session; the opened group
  // gives back the same session.
  EXPECT_THROW(IGMPMemberSessionController::FindMemberSession(bed.mIGMP, IPv4Address()),
               Communication::SessionUnavailable);
  EXPECT_THROW(IGMPMemberSessionController::FindMemberSession(bed.mIGMP, IPv4Address(239, 9, 9, 9)),
               Communication::SessionUnavailable);
  EXPECT_EQ(IGMPMemberSessionController::FindMemberSession(bed.mIGMP, kGroup).lock().get(), &s.getMemberSession());

  IGMPMemberSessionController& v3 = bed.member(Version::IGMPv3, IPv4Address(239, 1, 2, 4));
  EXPECT_EQ(FailureOf<Communication::UnsupportedConfig>([&] { v3.IPMulticastListen(static_cast<FilterMode>(2), {}); }),
            "IGMPv3 filter mode");
  std::vector<IPv4Address> many;
  // The list holds the maximum plus one distinct addresses, one more than a report may carry.
  for (std::uint32_t i = 0; i <= Stack::IGMPv3MaxSourcesPerReport; ++i)
    many.push_back(IPv4Address(10, std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)));
  many.push_back(many.front());  // counted once
  EXPECT_EQ(FailureOf<Communication::InvalidConfig>([&] { v3.IPMulticastListen(FilterMode::Include, many); }),
            "16374");
  IGMPIPMulticastListenSchedule& schedule = v3.createChild<IGMPIPMulticastListenSchedule>();
  // The schedule keeps a duplicate list as given, and a refused list leaves the earlier one in
  // place.
  schedule.setSourceList({kA, kA});
  EXPECT_THROW(schedule.setSourceList(many), Communication::InvalidConfig);
  EXPECT_EQ(schedule.getSourceList(), (std::vector<IPv4Address>{kA, kA}));
  // After the refusals the IGMPv3 session is still in Include mode.
  EXPECT_EQ(bed.run([&](Stack::Internal) { return v3.getMemberSession().getFilterMode(); }),
            Stack::IGMPv3FilterMode::Include);
}

// Maps IGMP's controller, schedules, versions and addresses onto the names the shared
// MembershipSessionController cases use.
struct IGMPFamily {
  using Bed = IGMPControllerBed;
  using Controller = IGMPMemberSessionController;
  using Version = Communication::IGMP::Version;
  using FilterMode = Communication::IGMP::FilterMode;
  using Address = IPv4Address;
  using StartSchedule = IGMPJoinSchedule;
  using StopSchedule = IGMPLeaveSchedule;
  using ListenSchedule = IGMPIPMulticastListenSchedule;
  // IGMPv2 and IGMPv3 serve as the older and newer versions the shared cases switch between.
  static constexpr Version kOlder = Version::IGMPv2;
  static constexpr Version kNewer = Version::IGMPv3;

  static IPv4Address group() { return kGroup; }
  static IPv4Address otherGroup() { return IPv4Address(239, 1, 2, 9); }
  static IPv4Address source() { return kA; }
  static Controller& create(Bed& bed, const IPv4Address& group) { return Controller::Create(bed.mIGMP, group); }
  static Controller& open(Bed& bed, Version version, const IPv4Address& group) { return bed.member(version, group); }
  static void listen(Controller& s, FilterMode mode, const std::vector<IPv4Address>& sources) {
    s.IPMulticastListen(mode, sources);
  }
  static bool includes(Bed& bed, Controller& s) {
    return bed.run([&](Stack::Internal) { return s.getMemberSession().getFilterMode(); }) ==
           Stack::IGMPv3FilterMode::Include;
  }
  static std::vector<Bytes> sent(Bed& bed) { return bed.igmp(); }
  static void querierRobustness(Bed& bed, std::uint8_t qrv) {
    // The querier's robustness reaches the host through a general query to all-systems carrying
    // that QRV.
    bed.receive(Version3GeneralQuery(qrv), IPv4Address(224, 0, 0, 1));
  }
  static std::size_t sessionCount(Bed& bed) { return SessionCount(bed); }
};

// Every case registered for MembershipSessionController runs with IGMPFamily, under the prefix
// IGMP.
INSTANTIATE_TYPED_TEST_SUITE_P(IGMP, MembershipSessionController, IGMPFamily);

}  // namespace
}  // namespace Testing
}  // namespace Calverin
