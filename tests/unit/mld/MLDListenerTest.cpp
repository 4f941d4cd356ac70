/*
 * Exercises MLD multicast listener sessions of both versions through MLDTestBed. A test opens
 * sessions, changes their listening state inside bed.run, injects queries and reports with
 * receiveMLD, and moves the clock with advance. It then inspects the messages captured by sentMLD
 * and the counters of the layer and of each session. MLDv2 state changes are expected as reports
 * carrying only the difference and repeated within a second, while MLDv1 sessions send Reports and
 * Dones. Queries are answered per session after their response delay, and an MLDv1 querier holds
 * the layer in version 1 for a fixed time.
 */
#include "MLDTestBed.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace Calverin {
namespace Testing {
namespace {

using namespace std::chrono_literals;
using Stack::MLDv2FilterMode;
using Stack::MLDVersion;
using Session = Stack::MLDMulticastListenerSession;

// ICMPv6 type values, passed to receiveMLD and compared with type() of the captured messages.
constexpr std::uint8_t kQuery = 130, kReport = 131, kDone = 132, kReportV2 = 143;

// Runs IPv6MulticastListen inside bed.run and returns the session's future, which the tests expect
// ready once the change has been fully announced, or at once when nothing needs sending.
std::future<void> Listen(MLDTestBed& bed, Session& s, MLDv2FilterMode mode, Stack::MLDv2SourceList sources) {
  return bed.run([&](Stack::Internal in) { return s.IPv6MulticastListen(in, mode, sources); });
}

// Polls without waiting.
bool Ready(std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; }

// The records of the MLDv2 reports sent from the `from`-th message on.
std::vector<SentRecord> RecordsFrom(MLDTestBed& bed, std::size_t from = 0) {
  // Skips messages of other types, such as MLDv1 Reports and Dones; records keep the order of
  // their messages.
  std::vector<SentRecord> all;
  const auto sent = bed.sentMLD();
  for (std::size_t i = from; i < sent.size(); ++i)
    if (sent[i].type() == kReportV2)
      for (const SentRecord& r : sent[i].records()) all.push_back(r);
  return all;
}

// Reads the session's own counters inside bed.run.
Stack::MLDMulticastListenerStats StatsOf(MLDTestBed& bed, Session& s) {
  return bed.run([&](Stack::Internal) { return s.getSnapshot(); });
}

TEST(MLDListener, StateChangesAreReportedOnceAndRepeatedOnce) {
  MLDTestBed bed;
  Session& s = bed.open(MLDVersion::MLDv2);
  EXPECT_TRUE(bed.sentMLD().empty());  // opening sends nothing
  std::future<void> done = Listen(bed, s, MLDv2FilterMode::Exclude, {});
  auto sent = bed.sentMLD();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].source(), kLinkLocal);
  EXPECT_EQ(sent[0].destination(), kAllMLDv2Routers);
  EXPECT_EQ(sent[0].hopLimit(), 1);
  EXPECT_EQ(sent[0].hopByHop(), kRouterAlertHeader);
  EXPECT_TRUE(sent[0].checksumVerifies());
  // An Ethernet frame starts with its destination, which must be the multicast MAC derived from
  // the all-MLDv2-routers address.
  EXPECT_TRUE(std::equal(sent[0].frame.begin(), sent[0].frame.begin() + 6,
                         Stack::MulticastMAC(kAllMLDv2Routers).bytes().begin()));
  ASSERT_EQ(sent[0].records().size(), 1u);
  EXPECT_EQ(sent[0].records()[0].type, 4);
  EXPECT_TRUE(sent[0].records()[0].sources.empty());
  // The change still has to be repeated, so the future is not ready.
  EXPECT_FALSE(Ready(done));
  bed.advance(19ms);
  EXPECT_EQ(bed.sentMLD().size(), 1u);
  // By 1 s after the change the repetition has gone out, identical to the first report, and the
  // future is ready.
  bed.advance(981ms);
  sent = bed.sentMLD();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].message(), sent[0].message());
  EXPECT_TRUE(Ready(done));
  // Two transmissions in all; nothing follows them.
  bed.advance(5s);
  EXPECT_EQ(bed.sentMLD().size(), 2u);
  EXPECT_TRUE(bed.run([&](Stack::Internal in) { return bed.mIPv6->isListeningTo(in, kGroup); }));

  // Layer-wide counters from the bed, checked against the session's own counters at the end.
  const auto stats = bed.stats();
  EXPECT_EQ(stats.txPackets, 2u);
  EXPECT_EQ(stats.txReports, 2u);
  EXPECT_EQ(stats.txMLDv2Reports, 2u);
  EXPECT_EQ(StatsOf(bed, s).txMLDv2Reports, 2u);
}

TEST(MLDListener, SourceChangesCarryOnlyTheDifference) {
  MLDTestBed bed;
  Session& s = bed.open(MLDVersion::MLDv2);
  Listen(bed, s, MLDv2FilterMode::Include, {});
  EXPECT_TRUE(bed.sentMLD().empty());  // include nothing: not listening, nothing to say
  Listen(bed, s, MLDv2FilterMode::Include, {kS1});
  // Lets the repetition of the one-source change finish, since a different state during the
  // repetitions is refused.
  bed.advance(2s);
  std::size_t mark = bed.sentMLD().size();
  // Adding S2 sends one record naming S2 alone, not the whole list.
  Listen(bed, s, MLDv2FilterMode::Include, {kS1, kS2});
  auto records = RecordsFrom(bed, mark);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, 5);
  EXPECT_EQ(records[0].sources, std::vector<IPv6Address>{kS2});
  bed.advance(2s);

  mark = bed.sentMLD().size();
  // A change of mode lists the full new source list.
  Listen(bed, s, MLDv2FilterMode::Exclude, {kS1});
  records = RecordsFrom(bed, mark);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, 4);
  EXPECT_EQ(records[0].sources, std::vector<IPv6Address>{kS1});
  bed.advance(2s);

  mark = bed.sentMLD().size();
  // Moving from excluding S1 to excluding S2 and S3 gives one record naming S1, no longer blocked,
  // and another naming S3 and S2, newly blocked.
  Listen(bed, s, MLDv2FilterMode::Exclude, {kS2, kS3});
  ASSERT_EQ(bed.sentMLD().size(), mark + 1);  // one report with both records
  records = RecordsFrom(bed, mark);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, 5);
  EXPECT_EQ(records[0].sources, std::vector<IPv6Address>{kS1});
  EXPECT_EQ(records[1].type, 6);
  EXPECT_EQ(records[1].sources, (std::vector<IPv6Address>{kS3, kS2}));
  bed.advance(2s);

  mark = bed.sentMLD().size();
  // Asking for the state already held makes the future ready at once and sends nothing.
  auto same = Listen(bed, s, MLDv2FilterMode::Exclude, {kS2, kS3});
  EXPECT_TRUE(Ready(same));
  EXPECT_EQ(bed.sentMLD().size(), mark);
}

TEST(MLDListener, AnotherStateDuringTheRepetitionsIsRefused) {
  MLDTestBed bed;
  Session& s = bed.open(MLDVersion::MLDv2);
  auto first = Listen(bed, s, MLDv2FilterMode::Exclude, {});
  // While the first change is still being repeated, a different state throws
  // MLDv2PendingStateChange.
  EXPECT_THROW(Listen(bed, s, MLDv2FilterMode::Include, {kS1}), Stack::MLDv2PendingStateChange);
  auto again = Listen(bed, s, MLDv2FilterMode::Exclude, {});  // the state being announced
  EXPECT_TRUE(Ready(again));
  EXPECT_EQ(bed.sentMLD().size(), 1u);
  bed.advance(1s);
  EXPECT_TRUE(Ready(first));
  EXPECT_EQ(bed.run([&](Stack::Internal) { return s.getFilterMode(); }), MLDv2FilterMode::Exclude);
  // StartListening is refused on an MLDv2 session.
  EXPECT_THROW(bed.run([&](Stack::Internal in) { return s.StartListening(in); }), Stack::MLDIncompatibleVersion);

  // More sources than one frame carries: refused, nothing changes.
  Stack::MLDv2SourceList many;
  // 90 addresses that differ only in their last byte.
  for (int i = 0; i < 90; ++i) {
    IPv6Address::Bytes b = kS1.bytes();
    b[15] = static_cast<std::uint8_t>(i);
    many.insert(IPv6Address(b));
  }
  const std::size_t mark = bed.sentMLD().size();
  // 89 sources fill the frame to exactly 1514 bytes and each further 16-byte source would exceed
  // it, so 90 throw MLDv2ReportTooLarge and nothing is sent.
  EXPECT_THROW(Listen(bed, s, MLDv2FilterMode::Include, many), Stack::MLDv2ReportTooLarge);
  many.erase(many.begin());
  Listen(bed, s, MLDv2FilterMode::Include, many);  // 89 fit
  ASSERT_EQ(bed.sentMLD().size(), mark + 1);
  EXPECT_EQ(bed.sentMLD().back().frame.size(), 1514u);
}

TEST(MLDListener, Version1StartAndStop) {
  MLDTestBed bed;
  // On an MLDv1 session the Report goes to the group address itself and names it.
  Session& s = bed.open(MLDVersion::MLDv1, IPv6Address::FromString("ff05::1:4"));
  auto started = bed.run([&](Stack::Internal in) { return s.StartListening(in); });
  auto sent = bed.sentMLD();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type(), kReport);
  EXPECT_EQ(sent[0].source(), kLinkLocal);
  EXPECT_EQ(sent[0].destination(), IPv6Address::FromString("ff05::1:4"));
  EXPECT_EQ(sent[0].address(), IPv6Address::FromString("ff05::1:4"));
  EXPECT_EQ(sent[0].hopLimit(), 1);
  EXPECT_EQ(sent[0].hopByHop(), kRouterAlertHeader);
  EXPECT_TRUE(sent[0].checksumVerifies());
  // A second start while already started is ready at once and sends nothing.
  auto again = bed.run([&](Stack::Internal in) { return s.StartListening(in); });
  EXPECT_TRUE(Ready(again));
  EXPECT_EQ(bed.sentMLD().size(), 1u);

  // A stop during the repetitions ends them and sends one Done at once.
  auto stopped = bed.run([&](Stack::Internal in) { return s.StopListening(in); });
  // Stopping also completes the start's future.
  EXPECT_TRUE(Ready(started));
  EXPECT_TRUE(Ready(stopped));
  sent = bed.sentMLD();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].type(), kDone);
  // The Done goes to all routers, not to the group.
  EXPECT_EQ(sent[1].destination(), kAllRouters);
  EXPECT_EQ(sent[1].source(), kLinkLocal);
  EXPECT_EQ(sent[1].hopLimit(), 1);
  EXPECT_TRUE(sent[1].checksumVerifies());
  bed.advance(20s);
  EXPECT_EQ(bed.sentMLD().size(), 2u);
  bed.run([&](Stack::Internal in) { return s.StopListening(in); });  // not listening: nothing
  EXPECT_EQ(bed.sentMLD().size(), 2u);

  const auto stats = bed.stats();
  EXPECT_EQ(stats.txPackets, 2u);
  // Only one Report went out, because the stop came before its repetition.
  EXPECT_EQ(stats.txReports, 1u);
  EXPECT_EQ(stats.txMLDv1Reports, 1u);
  EXPECT_EQ(stats.txMLDv1Done, 1u);
  const auto mine = StatsOf(bed, s);
  EXPECT_EQ(mine.txPackets, 2u);
  EXPECT_EQ(mine.txMLDv1Done, 1u);
  // The MLDv2 call is refused on an MLDv1 session, just as StartListening is on an MLDv2 one.
  EXPECT_THROW(Listen(bed, s, MLDv2FilterMode::Exclude, {}), Stack::MLDIncompatibleVersion);
}

TEST(MLDListener, AnotherListenersReportEndsTheRepetitionsButNotTheAnswers) {
  MLDTestBed bed;
  Session& s = bed.open(MLDVersion::MLDv1);
  bed.run([&](Stack::Internal in) { return s.StartListening(in); });
  bed.receiveMLD(kQuery, Version1Body(500, kGroup), kGroup);
  auto started = bed.run([&](Stack::Internal in) { return s.hasPendingStateChange(in); });
  EXPECT_TRUE(started);
  // A Report for the same group from another address, sent to the group.
  bed.receiveMLD(kReport, Version1Body(0, kGroup), kGroup, IPv6Address::FromString("fe80::77"));
  // That report ends the pending repetition.
  EXPECT_FALSE(bed.run([&](Stack::Internal in) { return s.hasPendingStateChange(in); }));
  bed.advance(1s);
  const auto sent = bed.sentMLD();
  ASSERT_EQ(sent.size(), 2u);  // the start and the answer to the query
  const auto mine = StatsOf(bed, s);
  // The session counts the query and the report it received.
  EXPECT_EQ(mine.rxPackets, 2u);
  EXPECT_EQ(mine.rxQueries, 1u);
  EXPECT_EQ(mine.rxMLDv1Reports, 1u);
  // A report sent elsewhere than to the address it names is counted and ignored.
  bed.receiveMLD(kReport, Version1Body(0, kGroup), kAllNodes);
  EXPECT_EQ(StatsOf(bed, s).rxMLDv1Reports, 1u);
  const auto stats = bed.stats();
  EXPECT_EQ(stats.rxMLDv1Reports, 2u);
  // Every received message the layer counts is a query, a report or a Done.
  EXPECT_EQ(stats.rxPackets, stats.rxQueries + stats.rxReports + stats.rxMLDv1Done);
}

TEST(MLDListener, GeneralQueriesAreAnsweredPerSessionWithinTheDelay) {
  MLDTestBed bed;
  Session& a = bed.open(MLDVersion::MLDv2, kGroup);
  Session& b = bed.open(MLDVersion::MLDv2, IPv6Address::FromString("ff05::1:9"));
  // `quiet` never listens, so it must never answer.
  Session& quiet = bed.open(MLDVersion::MLDv2, IPv6Address::FromString("ff05::1:a"));
  Listen(bed, a, MLDv2FilterMode::Include, {kS1, kS2});
  Listen(bed, b, MLDv2FilterMode::Exclude, {kS1});
  bed.advance(2s);
  const std::size_t mark = bed.sentMLD().size();
  bed.receiveMLD(kQuery, Version2QueryBody(IPv6Address(), 2000, 2), kAllNodes);
  // Long enough for both answers to be sent.
  bed.advance(2s);
  const auto records = RecordsFrom(bed, mark);
  ASSERT_EQ(bed.sentMLD().size(), mark + 2);  // one report per listening session
  ASSERT_EQ(records.size(), 2u);
  // The answers leave in the order of their random delays.
  const SentRecord& ofA = records[0].address == kGroup ? records[0] : records[1];
  const SentRecord& ofB = records[0].address == kGroup ? records[1] : records[0];
  // a answers with its include mode and both its sources; b with its exclude mode.
  EXPECT_EQ(ofA.type, 1);
  EXPECT_EQ(ofA.sources, (std::vector<IPv6Address>{kS2, kS1}));
  EXPECT_EQ(ofB.type, 2);
  EXPECT_EQ(ofB.address, IPv6Address::FromString("ff05::1:9"));
  const auto stats = bed.stats();
  EXPECT_EQ(stats.rxPackets, 1u);
  EXPECT_EQ(stats.rxQueries, 1u);
  EXPECT_EQ(stats.rxMLDv2Queries, 1u);
  EXPECT_EQ(StatsOf(bed, a).rxPackets, 0u);  // sessions do not count general queries
  EXPECT_EQ(StatsOf(bed, quiet).txPackets, 0u);

  // The same query to another destination counts and does nothing else.
  bed.receiveMLD(kQuery, Version2QueryBody(IPv6Address(), 2000, 2), kAllMLDv2Routers);
  // Sent to the all-MLDv2-routers address, the query schedules no response.
  EXPECT_FALSE(bed.run([&](Stack::Internal) { return a.hasPendingInterfaceStateResponse(); }));
  EXPECT_EQ(bed.stats().rxMLDv2Queries, 2u);
}

TEST(MLDListener, SourceSpecificQueriesGetTheSourcesReceived) {
  MLDTestBed bed;
  Session& inc = bed.open(MLDVersion::MLDv2, kGroup);
  const IPv6Address other = IPv6Address::FromString("ff05::1:9");
  Session& exc = bed.open(MLDVersion::MLDv2, other);
  Listen(bed, inc, MLDv2FilterMode::Include, {kS1, kS2});
  Listen(bed, exc, MLDv2FilterMode::Exclude, {kS1});
  bed.advance(2s);
  std::size_t mark = bed.sentMLD().size();
  // inc wants S1 and S2 and is asked about S2 and S3; exc blocks S1 and is asked about S1 and S2.
  bed.receiveMLD(kQuery, Version2QueryBody(kGroup, 500, 2, {kS2, kS3}), kGroup);
  bed.receiveMLD(kQuery, Version2QueryBody(other, 500, 2, {kS1, kS2}), other);
  bed.advance(1s);
  auto records = RecordsFrom(bed, mark);
  ASSERT_EQ(records.size(), 2u);
  // Each answers with S2 alone, the only source asked about that the session wants.
  for (const SentRecord& r : records) {
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.sources, std::vector<IPv6Address>{kS2});
  }
  // The session counts source-specific queries, unlike general ones.
  EXPECT_EQ(StatsOf(bed, inc).rxQueries, 1u);

  // Only unwanted sources asked: nothing. Two queries before the answer: their union.
  mark = bed.sentMLD().size();
  // inc does not want S3, so no report is sent.
  bed.receiveMLD(kQuery, Version2QueryBody(kGroup, 500, 2, {kS3}), kGroup);
  bed.advance(1s);
  EXPECT_EQ(bed.sentMLD().size(), mark);
  bed.receiveMLD(kQuery, Version2QueryBody(kGroup, 500, 2, {kS1}), kGroup);
  bed.receiveMLD(kQuery, Version2QueryBody(kGroup, 500, 2, {kS2}), kGroup);
  bed.advance(1s);
  records = RecordsFrom(bed, mark);
  ASSERT_EQ(records.size(), 1u);
  // The asks for S1 and S2, pending together, give one answer naming both.
  EXPECT_EQ(records[0].sources, (std::vector<IPv6Address>{kS2, kS1}));
  // An address-specific query answers with the whole state.
  mark = bed.sentMLD().size();
  bed.receiveMLD(kQuery, Version2QueryBody(kGroup, 500), kGroup);
  bed.advance(1s);
  records = RecordsFrom(bed, mark);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sources, (std::vector<IPv6Address>{kS2, kS1}));
}

TEST(MLDListener, AnMLDv1QuerierHoldsTheLayerInVersion1) {
  MLDTestBed bed;
  Session& s = bed.open(MLDVersion::MLDv2);
  Listen(bed, s, MLDv2FilterMode::Exclude, {});
  // The querier's robustness of 3 makes a change go out three times.
  bed.receiveMLD(kQuery, Version2QueryBody(IPv6Address(), 1000, 3), kAllNodes);
  // The layer takes its robustness from the query.
  EXPECT_EQ(bed.run([&](Stack::Internal) { return bed.mld().getRobustnessVariable(); }), 3);
  // Lets the three transmissions of the pending change finish.
  bed.advance(3s);
  std::size_t mark = bed.sentMLD().size();

  // An MLDv1 general query puts the layer in version 1 mode and returns the robustness to 2.
  bed.receiveMLD(kQuery, Version1Body(1000, IPv6Address()), kAllNodes);
  EXPECT_EQ(bed.run([&](Stack::Internal in) { return bed.mld().getHostCompatibilityMode(in); }), MLDVersion::MLDv1);
  EXPECT_EQ(bed.run([&](Stack::Internal) { return bed.mld().getRobustnessVariable(); }), 2);
  bed.advance(1s);
  auto sent = bed.sentMLD();
  // The answer to that query, a version 1 Report.
  ASSERT_EQ(sent.size(), mark + 1);
  EXPECT_EQ(sent.back().type(), kReport);
  EXPECT_EQ(StatsOf(bed, s).rxQueries, 1u);  // an MLDv1 general query is counted

  // Changes speak MLDv1: a Done, then a report with its repetition.
  mark = bed.sentMLD().size();
  // Including nothing acts as a stop in version 1 and sends a Done; including S1 then starts again
  // with a Report and its repetition within the second.
  Listen(bed, s, MLDv2FilterMode::Include, {});
  Listen(bed, s, MLDv2FilterMode::Include, {kS1});
  bed.advance(1s);
  sent = bed.sentMLD();
  ASSERT_EQ(sent.size(), mark + 3);
  EXPECT_EQ(sent[mark].type(), kDone);
  EXPECT_EQ(sent[mark + 1].type(), kReport);
  EXPECT_EQ(sent[mark + 2].type(), kReport);

  // Robustness 2 × 125 s + 1 s after the query the layer goes back to MLDv2 by itself.
  const auto due = bed.run([&](Stack::Internal) {
    return bed.mld().getGeneralQueryHandler().getOlderVersionQuerierPresentTimeout();
  });
  // Two seconds have passed since the MLDv1 query, so 251 s − 2 s remain.
  EXPECT_EQ(due - bed.mClock->now(), 251s - 2s);
  bed.advance(249s);
  EXPECT_EQ(bed.run([&](Stack::Internal in) { return bed.mld().getHostCompatibilityMode(in); }), MLDVersion::MLDv2);

  // An MLDv2 general query ends MLDv1 mode at once.
  bed.receiveMLD(kQuery, Version1Body(1000, IPv6Address()), kAllNodes);
  // Sent right after a fresh MLDv1 query, so the layer was in version 1 just before.
  bed.receiveMLD(kQuery, Version2QueryBody(IPv6Address()), kAllNodes);
  EXPECT_EQ(bed.run([&](Stack::Internal in) { return bed.mld().getHostCompatibilityMode(in); }), MLDVersion::MLDv2);
  EXPECT_FALSE(bed.run([&](Stack::Internal) { return bed.mld().getGeneralQueryHandler().isOlderVersionQuerierPresent(); }));
}

TEST(MLDListener, QueryDelays) {
  MLDTestBed bed;
  // Captures log lines at INFO and above, so the default-delay line can be found.
  LogCapture log(Logging::INFO);
  Session& s = bed.open(MLDVersion::MLDv1);
  bed.run([&](Stack::Internal in) { return s.StartListening(in); });
  bed.advance(2s);
  std::size_t mark = bed.sentMLD().size();
  // Delay 0: the default of 10 s, and a line naming the querier.
  bed.receiveMLD(kQuery, Version1Body(0, kGroup), kGroup);
  std::ostringstream line;
  line << "MLDv1 Querier " << kQuerier << " returned invalid MaxRespCode, returning default value.";
  EXPECT_TRUE(log.contains(line.str()));
  bed.advance(10s);
  EXPECT_EQ(bed.sentMLD().size(), mark + 1);
  // A delay under 20 ms draws from 0 to it.
  for (int round = 0; round < 5; ++round) {
    mark = bed.sentMLD().size();
    bed.receiveMLD(kQuery, Version1Body(5, kGroup), kGroup);
    // Each round's answer leaves within the 5 ms.
    bed.advance(5ms);
    EXPECT_EQ(bed.sentMLD().size(), mark + 1);
  }
  for (int round = 0; round < 20; ++round) {
    // The delay is random, so it is drawn 20 times; with 30 ms every draw must fall between 20 and
    // 30.
    const long d = bed.run([&](Stack::Internal in) { return s.selectTransmitDelay(in, 30ms); });
    EXPECT_GE(d, 20);
    EXPECT_LE(d, 30);
  }
}

TEST(MLDListener, BadMessagesAreCountedAndLoggedBoundedly) {
  MLDTestBed bed;
  LogCapture log(Logging::WARNING);
  // A version 1 query body with two zero bytes appended, received 12 times.
  for (int i = 0; i < 12; ++i) bed.receiveMLD(kQuery, Concat({Version1Body(0, IPv6Address()), {0, 0}}), kAllNodes);
  auto stats = bed.stats();
  EXPECT_EQ(stats.rxPackets, 12u);
  EXPECT_EQ(stats.rxQueries, 12u);
  // Each is counted as received and as a query but fails decoding, so neither version's query
  // counter rises.
  EXPECT_EQ(stats.rxMLDv1Queries + stats.rxMLDv2Queries, 0u);
  std::size_t logged = 0;
  for (const std::string& line : log.texts())
    logged += line.rfind("Validation failed for MLDInteropListenerQueryDecoder. Error code: 2 ", 0) == 0;
  // Only 9 of the 12 failures are logged; the rest are counted silently.
  EXPECT_EQ(logged, 9u);
  bed.receiveMLD(kQuery, Bytes(16, 0), kAllNodes);  // 20 bytes: refused before counting
  bed.receiveMLD(kDone, Version1Body(0, kGroup), kAllRouters);
  bed.receiveMLD(kReportV2, {0, 0, 0, 5}, kAllMLDv2Routers);  // malformed records count all the same
  stats = bed.stats();
  // The 20-byte message is not counted, so 12 + the Done + the report = 14.
  EXPECT_EQ(stats.rxPackets, 14u);
  EXPECT_EQ(stats.rxMLDv1Done, 1u);
  EXPECT_EQ(stats.rxMLDv2Reports, 1u);
  EXPECT_EQ(stats.rxReports, stats.rxMLDv1Reports + stats.rxMLDv2Reports);
}

TEST(MLDListener, OpeningChecksTheAddress) {
  MLDTestBed bed;
  // Refuses the all-nodes, all-routers and all-MLDv2-routers groups, the unspecified address and a
  // unicast address.
  for (const char* bad : {"ff02::1", "ff02::2", "ff02::16", "::", "2001:db8::1"}) {
    EXPECT_THROW(bed.open(MLDVersion::MLDv2, IPv6Address::FromString(bad)), Stack::MLDv2InvalidMulticastAddress) << bad;
  }
  // A solicited-node group is accepted.
  Session& s = bed.open(MLDVersion::MLDv2, IPv6Address::FromString("ff02::1:ff00:1"));
  EXPECT_THROW(bed.open(MLDVersion::MLDv2, IPv6Address::FromString("ff02::1:ff00:1")), Stack::SessionAlreadyExists);
  bed.run([&](Stack::Internal in) {
    // With the same version and true as the last argument, the call returns the existing session
    // instead of throwing; with a different version it throws.
    EXPECT_EQ(&Stack::OpenMLDMulticastListenerSession(in, bed.mld(), MLDVersion::MLDv2, s.getMulticastAddress(), true),
              &s);
    EXPECT_THROW(Stack::OpenMLDMulticastListenerSession(in, bed.mld(), MLDVersion::MLDv1, s.getMulticastAddress(), true),
                 Stack::MLDIncompatibleVersion);
    EXPECT_EQ(bed.mld().getSessionCount(in), 1u);
    s.close(in);
    EXPECT_EQ(bed.mld().getSessionCount(in), 0u);
  });
}

// A closed session that a reader of its counters still holds sends nothing more.
TEST(MLDListener, AClosedSessionIsSilent) {
  MLDTestBed bed;
  Session& s = bed.open(MLDVersion::MLDv2);
  // Keeps the session object alive after close.
  const auto held = s.shared_from_this();
  Listen(bed, s, MLDv2FilterMode::Exclude, {});
  // A general query that a listening session would answer.
  bed.receiveMLD(kQuery, Version2QueryBody(IPv6Address(), 500), kAllNodes);
  bed.run([&](Stack::Internal in) { s.close(in); });
  // Neither the repetition nor the answer goes out; only the first report does.
  bed.advance(3s);
  EXPECT_EQ(bed.sentMLD().size(), 1u);
}

// The IPv6 layer listens to an address's solicited-node group once the address is its own.
TEST(MLDListener, SolicitedNodeGroupsAreReported) {
  MLDTestBed bed;
  bed.run([&](Stack::Internal in) {
    // With duplicate address detection off, the address becomes the layer's own at once.
    bed.mIPv6->mDuplicateAddressDetectionEnabled = false;
    bed.mIPv6->joinSolicitedNodeGroup(in, IPv6Address::FromString("2001:db8:1::10"));
    // A second join for the same address sends nothing.
    bed.mIPv6->joinSolicitedNodeGroup(in, IPv6Address::FromString("2001:db8:1::10"));
  });
  const auto sent = bed.sentMLD();
  ASSERT_EQ(sent.size(), 1u);
  const auto records = sent[0].records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, 4);
  // ff02::1:ff followed by the address's low 24 bits, 00:0010, gives ff02::1:ff00:10.
  EXPECT_EQ(records[0].address, IPv6Address::FromString("ff02::1:ff00:10"));
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
