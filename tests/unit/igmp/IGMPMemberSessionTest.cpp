/*
 * Tests the IGMP member session on a test bed whose clock moves only when advanced. Joins, leaves
 * and IGMPv3 filter changes are made on the stack thread through bed.run, and the frames that
 * bed.sentIGMP captures are checked for type, destination, TTL, TOS and records. The futures from
 * Join and IPMulticastListen become ready once a report's repetition ends or is cancelled, so
 * tests poll them with Ready between clock advances. Queries and other hosts' reports are injected
 * with receiveIGMP to drive answers, switches of the version spoken and cancellations.
 * Table-driven cases each build their own IGMPTestBed, so no state or timer carries over between
 * cases.
 */
#include "IGMPTestBed.h"

#include <gtest/gtest.h>

namespace Calverin {
namespace Testing {
namespace {

using namespace std::chrono_literals;
using Stack::IGMPv3FilterMode;
using Stack::IGMPVersion;
using Mode = IGMPv3FilterMode;

// Polls with a zero wait, so it never blocks; the bed's clock only moves when a test advances it.
bool Ready(std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; }

class MemberSession : public ::testing::Test {
 protected:
  // Runs the filter change on the stack thread and hands back its future, which stays pending
  // until the change's report repetition is over.
  std::future<void> listen(Stack::IGMPv3MemberSession& s, Mode mode, const Stack::IGMPv3SourceList& sources) {
    return bed.run([&](Stack::Internal in) { return s.IPMulticastListen(in, mode, sources); });
  }
  // Takes the session's counters on the stack thread, where the session's state is read in the
  // other tests too.
  Stack::IGMPv3MemberStats stats(Stack::IGMPv3MemberSession& s) {
    return bed.run([&](Stack::Internal) { return s.getSnapshot(); });
  }
  // Leaves every pending repetition behind.
  void settle() {
    // 11 s is past the 10 s within which the IGMPv2 test below sees the repetition of a join's
    // report.
    bed.advance(11s);
    bed.clearSent();
  }

  IGMPTestBed bed;
};

TEST_F(MemberSession, Version2JoinIsRepeatedOnceAndLeaveCancelsNothingMore) {
  auto& s = bed.open(IGMPVersion::IGMPv2);
  auto join = bed.run([&](Stack::Internal in) { return s.Join(in); });
  EXPECT_FALSE(Ready(join));
  auto sent = bed.sentIGMP();
  ASSERT_EQ(sent.size(), 1u);
  const SentIGMP& report = sent[0];
  EXPECT_EQ(report.type(), 0x16);
  EXPECT_EQ(report.destination, kGroup);
  EXPECT_EQ(report.destinationMAC, MACAddress({0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}));
  EXPECT_EQ(report.ttl, 1);
  EXPECT_EQ(report.tos, 0);
  // The report also carries an IP option of these four bytes.
  EXPECT_EQ(report.options, (Bytes{0x94, 0x04, 0x00, 0x00}));

  // A second join while repeating changes nothing.
  auto again = bed.run([&](Stack::Internal in) { return s.Join(in); });
  // The repetition is already under way, so the second join's future is ready at once and no extra
  // report is queued.
  EXPECT_TRUE(Ready(again));
  // 19 ms after the join the repetition has not gone out yet; by 19 ms + 9981 ms = 10 s it has,
  // and only then does the first join's future complete.
  bed.advance(19ms);
  EXPECT_EQ(bed.sentIGMP().size(), 1u);
  bed.advance(9981ms);
  EXPECT_EQ(bed.sentIGMP().size(), 2u);
  EXPECT_TRUE(Ready(join));
  // Both the session's and the layer's counters see the report and its one repetition.
  EXPECT_EQ(stats(s).txIGMPv2Reports, 2u);
  EXPECT_EQ(bed.stats().txReports, 2u);

  bed.clearSent();
  auto leave = bed.run([&](Stack::Internal in) { return s.Leave(in); });
  // Unlike a join, a leave completes at once because it is not repeated here.
  EXPECT_TRUE(Ready(leave));
  sent = bed.sentIGMP();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type(), 0x17);
  EXPECT_EQ(sent[0].destination, IPv4Address(224, 0, 0, 2));
  EXPECT_EQ(sent[0].destinationMAC, MACAddress({0x01, 0x00, 0x5e, 0x00, 0x00, 0x02}));
  EXPECT_EQ(sent[0].ttl, 1);
  const auto layer = bed.stats();
  EXPECT_EQ(layer.txIGMPv2Leaves, 1u);
  EXPECT_EQ(layer.txReports, 2u);
  // 3 packets = 2 reports + 1 leave.
  EXPECT_EQ(layer.txPackets, 3u);
  // A leave of a group not joined sends nothing.
  bed.run([&](Stack::Internal in) { s.Leave(in); });
  // The group is no longer joined, so the count of captured messages stays at the one leave.
  EXPECT_EQ(bed.sentIGMP().size(), 1u);
}

TEST_F(MemberSession, LeaveDuringTheJoinsRepetitionEndsIt) {
  auto& s = bed.open(IGMPVersion::IGMPv2);
  auto join = bed.run([&](Stack::Internal in) { return s.Join(in); });
  // The leave ends the pending repetition: the join's future is ready at once and the only later
  // frame is the leave itself.
  bed.run([&](Stack::Internal in) { s.Leave(in); });
  EXPECT_TRUE(Ready(join));
  bed.advance(11s);
  const auto sent = bed.sentIGMP();
  // One report plus the leave; the repetition never goes out.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].type(), 0x17);
}

TEST_F(MemberSession, Version1JoinsWithItsReportAndLeavesSilently) {
  auto& s = bed.open(IGMPVersion::IGMPv1);
  bed.run([&](Stack::Internal in) { s.Join(in); });
  bed.advance(11s);
  auto sent = bed.sentIGMP();
  // An IGMPv1 join is repeated the same way: one report and one repetition.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type(), 0x12);
  bed.run([&](Stack::Internal in) { s.Leave(in); });
  EXPECT_EQ(bed.sentIGMP().size(), 2u);
  // A session opened for IGMPv1 refuses IGMPv3 filter changes.
  EXPECT_THROW(listen(s, Mode::Exclude, {}), Stack::IGMPIncompatibleVersion);
}

TEST_F(MemberSession, Version3ChangesSendTheirRecords) {
  const Stack::IGMPv3SourceList ab{kSourceA, kSourceB}, bd{kSourceB, kSourceD};
  const struct Case {
    const char* name;
    Mode fromMode;
    Stack::IGMPv3SourceList from;
    Mode toMode;
    Stack::IGMPv3SourceList to;
    std::vector<std::pair<std::uint8_t, std::set<IPv4Address>>> records;
  } cases[] = {
      {"include to include", Mode::Include, ab, Mode::Include, bd, {{5, {kSourceD}}, {6, {kSourceA}}}},
      {"exclude to exclude", Mode::Exclude, ab, Mode::Exclude, bd, {{5, {kSourceA}}, {6, {kSourceD}}}},
      {"include to exclude", Mode::Include, ab, Mode::Exclude, bd, {{4, {kSourceB, kSourceD}}}},
      {"exclude to include", Mode::Exclude, ab, Mode::Include, {}, {{3, {}}}},
      {"only new sources", Mode::Include, {kSourceA}, Mode::Include, ab, {{5, {kSourceB}}}},
  };
  for (const Case& c : cases) {
    // A fresh bed per case, so timers and the filter state of one case cannot leak into the next.
    IGMPTestBed caseBed;
    auto& s = caseBed.open(IGMPVersion::IGMPv3);
    caseBed.run([&](Stack::Internal in) { s.IPMulticastListen(in, c.fromMode, c.from); });
    // Two seconds let the initial report and its repetition finish before the change under test.
    caseBed.advance(2s);
    caseBed.clearSent();
    auto change = caseBed.run([&](Stack::Internal in) { return s.IPMulticastListen(in, c.toMode, c.to); });
    // The change's future waits for its one repetition, which comes within a second.
    EXPECT_FALSE(Ready(change)) << c.name;
    caseBed.advance(1s);
    EXPECT_TRUE(Ready(change)) << c.name;
    const auto sent = caseBed.sentIGMP();
    ASSERT_EQ(sent.size(), 2u) << c.name;  // the report and its one repetition
    for (const SentIGMP& report : sent) {
      EXPECT_EQ(report.destination, IPv4Address(224, 0, 0, 22));
      EXPECT_EQ(report.tos, 0xC0);
      EXPECT_EQ(report.ttl, 1);
      const auto records = report.records();
      ASSERT_EQ(records.size(), c.records.size()) << c.name;
      for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, c.records[i].first) << c.name;
        EXPECT_EQ(records[i].sources, c.records[i].second) << c.name;
        EXPECT_EQ(records[i].group, kGroup);
      }
    }
    // Whatever records went out, the stored source list ends as the target list.
    EXPECT_EQ(caseBed.run([&](Stack::Internal) { return s.getSourceList(); }), c.to) << c.name;
  }
}

TEST_F(MemberSession, Version3RefusesOverlappingAndOversizedChanges) {
  auto& s = bed.open(IGMPVersion::IGMPv3);
  auto first = listen(s, Mode::Exclude, {});
  ASSERT_EQ(bed.sentIGMP().size(), 1u);
  // Record type 4, as in the include-to-exclude case above, since a new session starts as INCLUDE
  // {}.
  EXPECT_EQ(bed.sentIGMP()[0].records().at(0).type, 4);
  // A change made while the first one is still repeating is refused, and the filter mode stays
  // EXCLUDE.
  EXPECT_THROW(listen(s, Mode::Include, {kSourceA}), Stack::IGMPv3TODO);
  EXPECT_EQ(bed.run([&](Stack::Internal) { return s.getFilterMode(); }), Mode::Exclude);
  bed.advance(1s);
  EXPECT_TRUE(Ready(first));
  bed.clearSent();
  // The same state again sends nothing.
  auto same = listen(s, Mode::Exclude, {});
  EXPECT_TRUE(Ready(same));
  EXPECT_TRUE(bed.sentIGMP().empty());
  EXPECT_THROW(bed.run([&](Stack::Internal in) { return s.Join(in); }), Stack::IGMPIncompatibleVersion);

  Stack::IGMPv3SourceList many;
  // One more source than a report allows; the addresses come from the low 24 bits of i, so all of
  // them differ.
  for (std::uint32_t i = 0; i < Stack::IGMPv3MaxSourcesPerReport + 1; ++i)
    many.insert(IPv4Address(10, std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)));
  EXPECT_THROW(listen(s, Mode::Include, many), Stack::IGMPv3ReportTooLarge);
  // Two records that together would overflow one datagram.
  Stack::IGMPv3SourceList half, otherHalf;
  // Each half of 9000 sources fits on its own, but going from one INCLUDE list to the other lists
  // both sets in two records, as in the include-to-include case, and the test expects that to be
  // refused.
  for (std::uint32_t i = 0; i < 9000; ++i) {
    half.insert(IPv4Address(10, 1, std::uint8_t(i >> 8), std::uint8_t(i)));
    otherHalf.insert(IPv4Address(10, 2, std::uint8_t(i >> 8), std::uint8_t(i)));
  }
  listen(s, Mode::Include, half);
  bed.advance(1s);
  bed.clearSent();
  EXPECT_THROW(listen(s, Mode::Include, otherHalf), Stack::IGMPv3ReportTooLarge);
  // The refused change leaves the old list in place and sends nothing.
  EXPECT_EQ(bed.run([&](Stack::Internal) { return s.getSourceList(); }), half);
  EXPECT_TRUE(bed.sentIGMP().empty());
  many.erase(many.begin());  // the most that fits one record
  listen(s, Mode::Exclude, many);
  // One datagram, in fragments: their payloads add up to the report.
  std::size_t bytes = 0;
  for (const SentIGMP& fragment : bed.sentIGMP()) bytes += fragment.message.size();
  // The fragments' messages add up to the report length for one record of 16373 sources, the count
  // left after the erase.
  EXPECT_EQ(bytes, Stack::IGMPv3ReportLength(1, 16373));
}

TEST_F(MemberSession, GroupAndSourceQueriesAreAnsweredFromTheFilter) {
  const struct Case {
    Mode mode;
    Stack::IGMPv3SourceList sources;
    std::set<IPv4Address> answer;  // empty: no answer
  } cases[] = {{Mode::Include, {kSourceA, kSourceB}, {kSourceA}},
               {Mode::Exclude, {kSourceA, kSourceB}, {kSourceD}},
               {Mode::Include, {kSourceB}, {}}};
  for (const Case& c : cases) {
    IGMPTestBed caseBed;
    auto& s = caseBed.open(IGMPVersion::IGMPv3);
    caseBed.run([&](Stack::Internal in) { s.IPMulticastListen(in, c.mode, c.sources); });
    caseBed.advance(2s);
    caseBed.clearSent();
    caseBed.run([&](Stack::Internal in) {
      // A group-and-source query for sources A and D, sent to the group address.
      caseBed.receiveIGMP(in, Version3Query(kGroup, 10, 2, 125, {kSourceA, kSourceD}), kGroup);
    });
    caseBed.advance(1s);
    const auto sent = caseBed.sentIGMP();
    if (c.answer.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].records().size(), 1u);
    EXPECT_EQ(sent[0].records()[0].type, 1);  // MODE_IS_INCLUDE
    EXPECT_EQ(sent[0].records()[0].sources, c.answer);
    // A group query afterwards gets the whole state.
    caseBed.clearSent();
    caseBed.run([&](Stack::Internal in) { caseBed.receiveIGMP(in, Version3Query(kGroup, 10), kGroup); });
    caseBed.advance(1s);
    ASSERT_EQ(caseBed.sentIGMP().size(), 1u);
    // The answer to a plain group query reports the session's full mode, as 1 for INCLUDE and 2
    // for EXCLUDE.
    EXPECT_EQ(caseBed.sentIGMP()[0].records()[0].type, c.mode == Mode::Include ? 1 : 2);
  }
}

TEST_F(MemberSession, AnotherHostsReportEndsTheRepetitionButNotThePendingAnswer) {
  auto& s = bed.open(IGMPVersion::IGMPv2);
  auto join = bed.run([&](Stack::Internal in) { return s.Join(in); });
  bed.run([&](Stack::Internal in) {
    bed.receiveIGMP(in, Version12Message(0x11, 100, kGroup), kGroup);  // an answer is now pending
    bed.receiveIGMP(in, Version12Message(0x16, 0, kGroup), kGroup, IPv4Address(10, 0, 0, 77));
  });
  // That report ended the join's repetition, while the answer owed to the query is still pending.
  EXPECT_TRUE(Ready(join));
  EXPECT_TRUE(bed.run([&](Stack::Internal in) { return s.hasPendingResponse(in); }));
  bed.advance(10s);
  // One report from the join and one answer; the cancelled repetition never appears.
  EXPECT_EQ(bed.sentIGMP().size(), 2u);  // the join's report and the answer
  const auto st = stats(s);
  EXPECT_EQ(st.rxIGMPv2Reports, 1u);
  EXPECT_EQ(st.rxQueries, 1u);
  // Two packets received: one query and one report.
  EXPECT_EQ(st.rxPackets, 2u);
}

TEST_F(MemberSession, ModeChangesCancelPendingWorkAndSwitchTheVersionSpoken) {
  auto& s = bed.open(IGMPVersion::IGMPv3);
  auto change = listen(s, Mode::Exclude, {kSourceA});
  bed.run([&](Stack::Internal in) {
    bed.receiveIGMP(in, Version3Query(kGroup, 100), kGroup);
    EXPECT_TRUE(s.hasPendingResponse(in));
    // An IGMPv2-form query to all systems moves the host to IGMPv2; the IGMPv3 answer pending from
    // the line before is dropped and the change's future completes.
    bed.receiveIGMP(in, Version12Message(0x11, 10, IPv4Address()), kAllSystems);
  });
  EXPECT_TRUE(Ready(change));
  bed.clearSent();
  // The IGMPv3 answer went with the mode; the IGMPv2 query's answer is an IGMPv2 report.
  bed.advance(1s);
  ASSERT_EQ(bed.sentIGMP().size(), 1u);
  EXPECT_EQ(bed.sentIGMP()[0].type(), 0x16);
  settle();
  // In IGMPv2 mode: member to member sends nothing, to INCLUDE {} a leave.
  listen(s, Mode::Exclude, {kSourceB});
  // In IGMPv2 mode moving from one EXCLUDE list to another sends nothing, yet the new list is
  // still stored.
  EXPECT_TRUE(bed.sentIGMP().empty());
  EXPECT_EQ(bed.run([&](Stack::Internal) { return s.getSourceList(); }), Stack::IGMPv3SourceList{kSourceB});
  listen(s, Mode::Include, {});
  ASSERT_EQ(bed.sentIGMP().size(), 1u);
  EXPECT_EQ(bed.sentIGMP()[0].type(), 0x17);
  bed.clearSent();
  // EXCLUDE {} after the leave is a new join and sends a report of type 0x16 again.
  auto rejoin = listen(s, Mode::Exclude, {});
  ASSERT_EQ(bed.sentIGMP().size(), 1u);
  EXPECT_EQ(bed.sentIGMP()[0].type(), 0x16);
  // An IGMPv3 general query returns to IGMPv3 and ends the IGMPv2 repetition.
  bed.run([&](Stack::Internal in) { bed.receiveIGMP(in, Version3Query(IPv4Address(), 10), kAllSystems); });
  EXPECT_TRUE(Ready(rejoin));
  bed.advance(1s);
  ASSERT_EQ(bed.sentIGMP().size(), 2u);
  // Back in IGMPv3, the answer to the general query is a report of type 0x22.
  EXPECT_EQ(bed.sentIGMP()[1].type(), 0x22);
}

TEST_F(MemberSession, OpeningChecksTheGroupAndTheTable) {
  // Each of these is rejected by both open paths: three reserved local groups, a unicast address
  // and the default-constructed address.
  for (const IPv4Address& bad : {IPv4Address(224, 0, 0, 1), IPv4Address(224, 0, 0, 2), IPv4Address(224, 0, 0, 22),
                                 IPv4Address(10, 0, 0, 1), IPv4Address()}) {
    EXPECT_THROW(bed.open(IGMPVersion::IGMPv2, bad), Stack::IGMPv3InvalidGroupAddress) << bad;
    EXPECT_THROW(Stack::OpenIGMPMemberSession(Stack::External(), bed.igmp(), IGMPVersion::IGMPv2, bad, false),
                 Stack::IGMPv3InvalidGroupAddress);
  }
  bed.open(IGMPVersion::IGMPv2, IPv4Address(224, 0, 0, 5));
  auto& s = bed.open(IGMPVersion::IGMPv2, IPv4Address(239, 255, 255, 255));
  EXPECT_THROW(bed.open(IGMPVersion::IGMPv2, IPv4Address(239, 255, 255, 255)), Stack::SessionAlreadyExists);
  // With the last argument true, a second open of the same group and version returns the existing
  // session instead of throwing.
  auto& reused = Stack::OpenIGMPMemberSession(Stack::External(), bed.igmp(), IGMPVersion::IGMPv2,
                                              IPv4Address(239, 255, 255, 255), true);
  EXPECT_EQ(&reused, &s);
  // Reuse still requires the version to match.
  EXPECT_THROW(Stack::OpenIGMPMemberSession(Stack::External(), bed.igmp(), IGMPVersion::IGMPv3,
                                            IPv4Address(239, 255, 255, 255), true),
               Stack::IGMPIncompatibleVersion);
  EXPECT_EQ(bed.run([&](Stack::Internal in) { return bed.igmp().getSessionCount(in); }), 2u);
  // Closing takes the session out of the table; a new one can be opened.
  s.close(Stack::External()).get();
  EXPECT_EQ(bed.run([&](Stack::Internal in) { return bed.igmp().getSessionCount(in); }), 1u);
  bed.open(IGMPVersion::IGMPv3, IPv4Address(239, 255, 255, 255));
}

TEST_F(MemberSession, TimersOfAClosedSessionDoNothing) {
  auto& s = bed.open(IGMPVersion::IGMPv2);
  std::future<void> join = bed.run([&](Stack::Internal in) { return s.Join(in); });
  s.close(Stack::External()).get();
  bed.advance(11s);
  // Only the first report went out; the repetition timer fired on a closed session and sent
  // nothing.
  EXPECT_EQ(bed.sentIGMP().size(), 1u);
  EXPECT_THROW(join.get(), std::future_error);  // the promise went with the session
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin

namespace Calverin {
namespace Testing {
namespace {

TEST_F(MemberSession, FloodsOfQueriesLeaveBoundedWork) {
  auto& s = bed.open(IGMPVersion::IGMPv3);
  listen(s, Mode::Exclude, {});
  settle();
  // Taken after settle, so no repetition of the initial report is left among the queued tasks.
  const std::size_t before = bed.run([&](Stack::Internal) { return bed.mClock->pendingTasks(); });
  // Older-querier timers pushed out again and again keep one queued task each.
  bed.run([&](Stack::Internal in) {
    // 2000 rounds of two queries 1 ms apart; without a timer being pushed out in place, each round
    // could add tasks, but at most four more may remain.
    for (int i = 0; i < 2000; ++i) {
      bed.receiveIGMP(in, Version12Message(0x11, 0, IPv4Address()), kAllSystems);
      bed.receiveIGMP(in, Version12Message(0x11, 100, IPv4Address()), kAllSystems);
      bed.mClock->advance(in, 1ms);
    }
  });
  EXPECT_LE(bed.run([&](Stack::Internal) { return bed.mClock->pendingTasks(); }), before + 4);
  EXPECT_EQ(bed.run([&](Stack::Internal in) { return bed.igmp().getHostCompatibilityMode(in); }), IGMPVersion::IGMPv1);
  // The v1 timer still ends 260 s after the last IGMPv1 query (the v2 one stays a little longer).
  bed.advance(259s);
  EXPECT_EQ(bed.run([&](Stack::Internal in) { return bed.igmp().getHostCompatibilityMode(in); }), IGMPVersion::IGMPv1);
  bed.advance(2s);
  EXPECT_NE(bed.run([&](Stack::Internal in) { return bed.igmp().getHostCompatibilityMode(in); }), IGMPVersion::IGMPv1);
  bed.advance(300s);
  EXPECT_EQ(bed.run([&](Stack::Internal in) { return bed.igmp().getHostCompatibilityMode(in); }), IGMPVersion::IGMPv3);

  // Group-and-source queries while an answer is pending: the recorded sources stay bounded
  // and the answer covers the whole group.
  settle();
  bed.run([&](Stack::Internal in) {
    // 70 queries of 256 new sources each, 17920 sources in all, arrive while a single answer is
    // pending.
    for (std::uint32_t q = 0; q < 70; ++q) {
      std::vector<IPv4Address> sources;
      for (std::uint32_t i = 0; i < 256; ++i) sources.push_back(IPv4Address(10, 9, std::uint8_t(q), std::uint8_t(i)));
      bed.receiveIGMP(in, Version3Query(kGroup, 100, 2, 125, sources), kGroup);
    }
  });
  bed.advance(10s);
  const auto sent = bed.sentIGMP();
  // The whole flood results in exactly one report.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].records().at(0).type, 2);  // MODE_IS_EXCLUDE {}: the whole group
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
