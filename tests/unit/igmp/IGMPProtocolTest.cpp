/*
 * Feeds received IGMP messages through the whole port stack and checks what the protocol layer
 * does with them. The tests cover which counters move, how validation failures are logged, and how
 * older queriers lower the host compatibility mode for a time. They also cover how the query
 * interval is measured and which reports member sessions send back. Each test drives an
 * IGMPTestBed, does stack work inside bed.run, and moves time only with bed.advance on the
 * hand-moved clock. Timer expiry can therefore be checked at exact instants.
 */
#include "IGMPTestBed.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <array>

namespace Calverin {
namespace Testing {
namespace {

using namespace std::chrono_literals;
using Stack::IGMPVersion;

// The layer's counters in the order of their client ids (100 to 109, 200 to 205).
std::array<std::uint64_t, 16> ById(const Stack::IGMPProtocolStats& s) {
  // The order must match the ids table in Moved, since a counter is named by its index there.
  return {s.rxPackets,       s.rxQueries,       s.rxReports,       s.rxIGMPv1Queries, s.rxIGMPv1Reports,
          s.rxIGMPv2Queries, s.rxIGMPv2Reports, s.rxIGMPv2Leaves,  s.rxIGMPv3Queries, s.rxIGMPv3Reports,
          s.txPackets,       s.txReports,       s.txIGMPv1Reports, s.txIGMPv2Reports, s.txIGMPv2Leaves,
          s.txIGMPv3Reports};
}

// Which of the ids 100..109 moved by one.
std::set<int> Moved(const Stack::IGMPProtocolStats& before, const Stack::IGMPProtocolStats& after) {
  // Any counter that changes must change by exactly one, so one message cannot count twice. The
  // result is the set of ids that changed, and is empty if none did.
  const auto b = ById(before), a = ById(after);
  static const int ids[] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
                            200, 201, 202, 203, 204, 205};
  std::set<int> moved;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      EXPECT_EQ(a[i] - b[i], 1u) << "counter " << ids[i];
      moved.insert(ids[i]);
    }
  }
  return moved;
}

TEST(IGMPProtocol, ReceivedMessagesMoveTheirCounters) {
  Bytes badChecksum = Version12Message(0x16, 0, kGroup);
  badChecksum[3] ^= 1;
  // A 10-byte query, and a v3 query too short for its source count, still count as received
  // queries but move no version counter. Messages failing checksum, length or type move nothing,
  // not even the packet counter. A general IGMPv3 query counts as v3 whatever its destination.
  const struct Case {
    const char* name;
    Bytes message;
    IPv4Address to;
    std::set<int> moved;
  } cases[] = {
      {"v3 query", Version3Query(IPv4Address()), kAllSystems, {100, 101, 108}},
      {"v2 query", Version12Message(0x11, 100, IPv4Address()), kAllSystems, {100, 101, 105}},
      {"v1 query", Version12Message(0x11, 0, IPv4Address()), kAllSystems, {100, 101, 103}},
      {"10-byte query", WithChecksum({0x11, 10, 0, 0, 0, 0, 0, 0, 0, 0}), kAllSystems, {100, 101}},
      {"v3 query with a source too few", WithChecksum({0x11, 10, 0, 0, 239, 1, 2, 3, 2, 125, 0, 1}), kGroup,
       {100, 101}},
      {"general v3 query elsewhere", Version3Query(IPv4Address()), kGroup, {100, 101, 108}},
      {"bad checksum", badChecksum, kGroup, {}},
      {"under 8 bytes", WithChecksum({0x16, 0, 0, 0}), kGroup, {}},
      {"unknown type", Version12Message(0x13, 0, kGroup), kGroup, {}},
      {"leave", Version12Message(0x17, 0, kGroup), IPv4Address(224, 0, 0, 2), {100, 107}},
      {"v2 report", Version12Message(0x16, 0, kGroup), kGroup, {100, 102, 106}},
      {"v1 report", Version12Message(0x12, 0, kGroup), kGroup, {100, 102, 104}},
      {"v3 report", WithChecksum({0x22, 0, 0, 0, 0, 0, 0, 0}), IPv4Address(224, 0, 0, 22), {100, 102, 109}},
  };
  IGMPTestBed bed;
  for (const Case& c : cases) {
    // Counters are read before and after each message, so the cases can share one bed and still be
    // judged one by one.
    const auto before = bed.stats();
    bed.run([&](Stack::Internal in) { bed.receiveIGMP(in, c.message, c.to); });
    EXPECT_EQ(Moved(before, bed.stats()), c.moved) << c.name;
  }
  // No member session is open, so none of these messages, the queries included, may cause a send.
  EXPECT_TRUE(bed.sentIGMP().empty());
}

TEST(IGMPProtocol, FailuresAreLoggedNineTimesPerDecoderAndCode) {
  IGMPTestBed bed;
  LogCapture log(Logging::WARNING);
  Bytes bad = Version12Message(0x16, 0, kGroup);
  bad[3] ^= 1;
  bed.run([&](Stack::Internal in) {
    // There are 20 bad-checksum reports and 12 short queries, more than the log cap. The log count
    // then shows the cap, while getFailureCount shows every failure.
    for (int i = 0; i < 20; ++i) bed.receiveIGMP(in, bad, kGroup);
    for (int i = 0; i < 12; ++i) bed.receiveIGMP(in, WithChecksum({0x11, 10, 0, 0, 0, 0, 0, 0, 0, 0}), kAllSystems);
  });
  int legacy = 0, interop = 0;
  for (const auto& text : log.texts()) {
    // rfind from position 0 is a prefix test. Code 1 comes with the bad checksum and code 2 with
    // the 10-byte query's bad length.
    if (text.rfind("Validation failed for IGMPv3LegacyDecoder. Error code: 1 Decoder: ", 0) == 0) ++legacy;
    if (text.rfind("Validation failed for IGMPInteropQueryDecoder. Error code: 2 Decoder: ", 0) == 0) ++interop;
  }
  // Warnings stop after nine for each decoder and code pair, yet all 20 checksum failures are
  // counted.
  EXPECT_EQ(legacy, 9);
  EXPECT_EQ(interop, 9);
  EXPECT_EQ(bed.igmp().getFailureCount(Stack::IGMPValidationResult::BadChecksum), 20u);
}

TEST(IGMPProtocol, OlderQueriersLowerTheModeUntilTheirTimersEnd) {
  IGMPTestBed bed;
  // The mode is read inside run because getHostCompatibilityMode takes the stack's Internal token.
  const auto mode = [&] { return bed.run([&](Stack::Internal in) { return bed.igmp().getHostCompatibilityMode(in); }); };
  const Bytes v1 = Version12Message(0x11, 0, IPv4Address());
  const Bytes v2 = Version12Message(0x11, 100, IPv4Address());

  // At t = 0 an IGMPv1 general query to all-systems drops the host to IGMPv1.
  bed.run([&](Stack::Internal in) { bed.receiveIGMP(in, v1, kAllSystems); });
  EXPECT_EQ(mode(), IGMPVersion::IGMPv1);
  bed.advance(100s);
  // At t = 100 s a second querier sends an IGMPv2 query; IGMPv1 still rules because its timer has
  // not run out.
  bed.run([&](Stack::Internal in) { bed.receiveIGMP(in, v2, kAllSystems, IPv4Address(10, 0, 0, 7)); });
  EXPECT_EQ(mode(), IGMPVersion::IGMPv1);  // an IGMPv1 querier is still present
  // 2 × 125 s + 10 s after the first query the IGMPv2 querier remains.
  bed.advance(159s);
  // At t = 259 s IGMPv1 is still in force. At 261 s its 260 s period has ended, and the v2 querier
  // heard at 100 s sets IGMPv2.
  EXPECT_EQ(mode(), IGMPVersion::IGMPv1);
  bed.advance(2s);
  EXPECT_EQ(mode(), IGMPVersion::IGMPv2);
  bed.advance(100s);
  // At 361 s the IGMPv2 period, ending at 100 + 260 = 360 s, is over too, and the host is back to
  // IGMPv3.
  EXPECT_EQ(mode(), IGMPVersion::IGMPv3);

  bed.run([&](Stack::Internal in) { bed.receiveIGMP(in, v1, kAllSystems); });
  bed.run([&](Stack::Internal in) { bed.receiveIGMP(in, Version3Query(IPv4Address()), kAllSystems); });
  // An IGMPv1 query followed by an IGMPv3 query leaves the host in IGMPv3 with no IGMPv1 querier
  // marked present.
  EXPECT_EQ(mode(), IGMPVersion::IGMPv3);
  EXPECT_FALSE(bed.igmp().getQuerySession().isOlderVersionQuerierPresent(IGMPVersion::IGMPv1));
  // A general query to another address leaves the mode alone.
  bed.run([&](Stack::Internal in) { bed.receiveIGMP(in, v1, kGroup); });
  EXPECT_EQ(mode(), IGMPVersion::IGMPv3);
}

TEST(IGMPProtocol, QueryIntervalIsMeasuredBetweenQueriesOfOneQuerier) {
  IGMPTestBed bed;
  const Bytes v2 = Version12Message(0x11, 10, IPv4Address());
  // Every query carries an explicit receive time, so intervals come from these stamps, not from
  // the clock.
  const auto t0 = StackTestBed::kReceiveTime;
  // Intervals are in deciseconds. Gaps of 60 s and 10 s are measured as 600 and 100, while a 500
  // ms gap leaves 1250 (125 s).
  const struct Case {
    std::chrono::milliseconds gap;
    std::int64_t interval;
  } cases[] = {{500ms, 1250}, {60s, 600}, {10s, 100}};
  for (const Case& c : cases) {
    bed.run([&](Stack::Internal in) {
      bed.receiveIGMP(in, v2, kAllSystems, IPv4Address(10, 0, 0, 9), t0);
      bed.receiveIGMP(in, v2, kAllSystems, IPv4Address(10, 0, 0, 9), t0 + c.gap);
    });
    EXPECT_EQ(bed.igmp().getQueryCache().queryInterval.count(), c.interval);
    bed.run([&](Stack::Internal in) { bed.receiveIGMP(in, v2, kAllSystems, IPv4Address(10, 0, 0, 8), t0); });
  }
  // Two queries 10 s apart with a 1 s response time: IGMPv2 ends 2 × 10 s + 1 s later.
  bed.run([&](Stack::Internal in) {
    bed.receiveIGMP(in, Version3Query(IPv4Address()), kAllSystems);
    bed.receiveIGMP(in, v2, kAllSystems, kQuerier, t0);
    bed.receiveIGMP(in, v2, kAllSystems, kQuerier, t0 + 10s);
  });
  const auto mode = [&] { return bed.run([&](Stack::Internal in) { return bed.igmp().getHostCompatibilityMode(in); }); };
  // Max Resp Code 10 is 1 s, so with a 10 s interval IGMPv2 lasts 21 s: still v2 at 20.9 s, v3 at
  // 21.1 s.
  bed.advance(20900ms);
  EXPECT_EQ(mode(), IGMPVersion::IGMPv2);
  bed.advance(200ms);
  EXPECT_EQ(mode(), IGMPVersion::IGMPv3);
}

TEST(IGMPProtocol, GeneralQueryIsAnsweredWithOneReportPerMemberGroup) {
  IGMPTestBed bed;
  const IPv4Address v2Group(239, 0, 0, 2), v3Silent(239, 0, 0, 3), v3Member(239, 0, 0, 1);
  auto& v3 = bed.open(IGMPVersion::IGMPv3, v3Member);
  auto& v2 = bed.open(IGMPVersion::IGMPv2, v2Group);
  // This session is opened but never listens, so a general query must bring no report for it.
  bed.open(IGMPVersion::IGMPv3, v3Silent);
  bed.run([&](Stack::Internal in) {
    v3.IPMulticastListen(in, Stack::IGMPv3FilterMode::Exclude, {});
    v2.Join(in);
  });
  bed.advance(20s);  // the changes' repetitions are over
  bed.clearSent();
  // Max Resp Code 20: answers within 2 s.
  bed.run([&](Stack::Internal in) { bed.receiveIGMP(in, Version3Query(IPv4Address(), 20), kAllSystems); });
  // Right after the query an interface response is pending, and nothing has been sent yet.
  EXPECT_TRUE(bed.igmp().hasPendingInterfaceResponse());
  bed.advance(2s);
  const auto sent = bed.sentIGMP();
  // Two sends are expected: one IGMPv3 report for the listening group and one IGMPv2 report for
  // the joined group.
  ASSERT_EQ(sent.size(), 2u);
  int v3Reports = 0, v2Reports = 0;
  for (const SentIGMP& s : sent) {
    if (s.type() == 0x22) {
      ++v3Reports;
      ASSERT_EQ(s.records().size(), 1u);
      EXPECT_EQ(s.records()[0].type, 2);  // MODE_IS_EXCLUDE
      EXPECT_EQ(s.records()[0].group, v3Member);
      EXPECT_EQ(s.destination, IPv4Address(224, 0, 0, 22));
      EXPECT_EQ(s.tos, 0xC0);
    } else if (s.type() == 0x16) {
      ++v2Reports;
      EXPECT_EQ(s.group(), v2Group);
    }
  }
  EXPECT_EQ(v3Reports, 1);
  EXPECT_EQ(v2Reports, 1);
}

TEST(IGMPProtocol, GroupSpecificVersion2QueryReachesEveryMember) {
  IGMPTestBed bed;
  auto& a = bed.open(IGMPVersion::IGMPv2, IPv4Address(239, 0, 0, 1));
  auto& b = bed.open(IGMPVersion::IGMPv2, IPv4Address(239, 0, 0, 2));
  bed.run([&](Stack::Internal in) {
    a.Join(in);
    b.Join(in);
  });
  bed.advance(11s);
  bed.clearSent();
  bed.run([&](Stack::Internal in) {
    bed.receiveIGMP(in, Version12Message(0x11, 10, IPv4Address(239, 0, 0, 9)), IPv4Address(239, 0, 0, 9));
  });
  bed.advance(1s);
  std::set<IPv4Address> answered;
  for (const SentIGMP& s : bed.sentIGMP())
    if (s.type() == 0x16) answered.insert(s.group());
  EXPECT_EQ(answered, (std::set<IPv4Address>{IPv4Address(239, 0, 0, 1), IPv4Address(239, 0, 0, 2)}));
  // Session a counts the query once.
  EXPECT_EQ(bed.run([&](Stack::Internal) { return a.getSnapshot().rxQueries; }), 1u);
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
