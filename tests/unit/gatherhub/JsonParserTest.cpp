/*
 * Tests the JSON result parser by giving it literal documents. Small helpers parse the text with
 * rapidjson and pass the document to the overloaded Parse, which fills a fresh record. Each test
 * checks the fields that get filled, the defaults left for missing or mistyped members, and the
 * log lines written while a LogCapture is in scope. The cases cover flow results, scenario results
 * keyed by flow id, snapshots, monitor sets and log entries. Log entries are the one kind where an
 * unknown key throws instead of being logged.
 */
#include "json_server/JsonParser.h"

#include "LogCapture.h"

#include <Calverin/NetworkInfoMonitorResult.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Calverin;
using Calverin::Testing::LogCapture;

namespace {

using Ints = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;

// A rapidjson parse error is recorded as a test failure that names the text. The document is still
// returned, so the calling test goes on and its own expectations show what the parser made of it.
rapidjson::Document json(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// Both wrappers start from a default-constructed record. Any member the parser skips therefore
// keeps its default, and the tests depend on this when they expect 0 or empty values.
ScenarioResultObject scenario(const std::string& text) {
  ScenarioResultObject result;
  Parse(json(text), result);
  return result;
}

ResultObject flow(const std::string& text) {
  ResultObject result;
  Parse(json(text), result);
  return result;
}

// Keeps, in capture order, only the texts logged at exactly this level. Tests can then compare the
// whole list of warnings or critical lines instead of searching for one.
Texts linesAt(const LogCapture& log, Logging::LogLevel level) {
  Texts out;
  for (const auto& line : log.lines()) {
    if (line.first == level) out.push_back(line.second);
  }
  return out;
}

}  // namespace

// The extra "other" key in the first latency entry does not disturb the other members. The second
// entry has only jitter, so its minimum stays 0. The scenario-level members in this flow object do
// not stop the parse, and snapshots stays empty.
TEST(JsonParser, FlowResultReadsEveryMemberIntoItsField) {
  const auto f = flow(R"({"id":3,"status":"finished","errormsg":"none","timestamparray":[1,2,3],
      "packetcountarray":[5,0,7],"bytecountarray":[500,0,700],"framesizeminarray":[60,64],
      "framesizemaxarray":[1500],"timestampfirst":11,"timestamplast":22,
      "latencyarray":[{"latencymin":1,"latencyavg":2,"latencymax":3,"jitter":4,"invalid":5,"other":9},{"jitter":8}],
      "histogram":{"below_count":6,"above_count":7,"buckets":[1,0,2],"width":3},
      "scenarioid":99,"timestamp":98,"flows":[],"monitors":[]})");
  EXPECT_EQ(f.id, 3);
  EXPECT_EQ(f.status, "finished");
  EXPECT_EQ(f.errorMessage, "none");
  EXPECT_EQ(f.timestampArray, (Ints{1, 2, 3}));
  EXPECT_EQ(f.packetCountArray, (Ints{5, 0, 7}));
  EXPECT_EQ(f.byteCountArray, (Ints{500, 0, 700}));
  EXPECT_EQ(f.frameSizeMinArray, (Ints{60, 64}));
  EXPECT_EQ(f.frameSizeMaxArray, (Ints{1500}));
  EXPECT_EQ(f.timestampFirst, 11);
  EXPECT_EQ(f.timestampLast, 22);
  // ASSERT ends the test before the indexed reads below if the count is wrong, so a short vector
  // is never read past its end.
  ASSERT_EQ(f.latencies.size(), 2u);
  EXPECT_EQ(f.latencies[0].minimum, 1);
  EXPECT_EQ(f.latencies[0].average, 2);
  EXPECT_EQ(f.latencies[0].maximum, 3);
  EXPECT_EQ(f.latencies[0].jitter, 4);
  EXPECT_EQ(f.latencies[0].invalid, 5);
  EXPECT_EQ(f.latencies[1].minimum, 0);
  EXPECT_EQ(f.latencies[1].jitter, 8);
  EXPECT_EQ(f.histogram.belowCount, 6);
  EXPECT_EQ(f.histogram.aboveCount, 7);
  EXPECT_EQ(f.histogram.buckets, (Ints{1, 0, 2}));
  EXPECT_TRUE(f.snapshots.empty());
}

// Only the low 32 bits of a wide id are kept. 4294967297 is 2^32 + 1 and becomes 1, and 4294967295
// becomes -1. An id given as a string, or no id at all, leaves 0.
TEST(JsonParser, ScenarioResultKeepsLowBitsAndTheLaterOfTwoFlows) {
  struct Case {
    const char* text;
    std::int32_t scenarioId;
  };
  const Case cases[] = {
      {R"({"scenarioid":7})", 7},
      {R"({"scenarioid":4294967297})", 1},
      {R"({"scenarioid":4294967295})", -1},
      {R"({"scenarioid":"7"})", 0},
      {R"({})", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(scenario(c.text).scenarioId, c.scenarioId) << c.text;

  // The id 4294967298 also reduces to 2, so this flow replaces the first one under key 2: the
  // later of the two is kept. The flow without an id is stored under key 0, giving two entries in
  // all.
  const auto result = scenario(R"({"scenarioid":7,"timestamp":1,"flows":[{"id":2,"status":"ok"},
      {"id":4294967298,"status":"first","packetcountarray":[1]},{"status":"no id"}]})");
  ASSERT_EQ(result.flows.size(), 2u);
  const auto& two = result.flows.at(2);
  EXPECT_EQ(two.id, 2);
  EXPECT_EQ(two.status, "first");
  EXPECT_EQ(two.packetCountArray, (Ints{1}));
  EXPECT_EQ(result.flows.at(0).status, "no id");

  // Replacing a flow takes the whole later flow and does not merge the two. The byte counts of the
  // first flow with id 2 are gone, not carried over.
  const auto replaced = scenario(R"({"flows":[{"id":2,"status":"a","bytecountarray":[5]},{"id":2,"status":"b"}]})");
  EXPECT_EQ(replaced.flows.at(2).status, "b");
  EXPECT_TRUE(replaced.flows.at(2).byteCountArray.empty());
}

// Each of the two unknown "colour" keys is logged exactly once, one at critical and one at warning
// with different wording. The known keys beside them are still read. The trace level lets the
// per-key "Parsing key" lines through.
TEST(JsonParser, UnknownKeysAreLoggedAndTheRestIsRead) {
  LogCapture log(Logging::TRACE);
  const auto result = scenario(R"({"colour":1,"scenarioid":5,"flows":[{"colour":2,"id":1,"status":"s"}]})");
  EXPECT_EQ(result.scenarioId, 5);
  EXPECT_EQ(result.flows.at(1).status, "s");
  EXPECT_EQ(linesAt(log, Logging::CRITICAL), Texts{"Unknown ResultVariable: colour"});
  EXPECT_EQ(linesAt(log, Logging::WARNING), Texts{"Unknown result-parameter: colour"});
  EXPECT_TRUE(log.contains("Parsing key status"));
}

// Values of the wrong kind are skipped, not converted. In timestamparray only entries that fit an
// int64 survive: "two", 3.5 and 2^64-1 drop out, leaving {1, 4}. The bare 3 in latencyarray is
// dropped. The object whose minimum is a string is kept, with minimum 0.
TEST(JsonParser, WrongKindsAreSkippedWithoutUndefinedValues) {
  LogCapture log(Logging::TRACE);
  const auto f = flow(R"({"id":"x","status":4,"timestamparray":[1,"two",3.5,18446744073709551615,4],
      "packetcountarray":{},"timestampfirst":"early","timestamplast":1.5,"latencyarray":[3,{"latencymin":"a"}],
      "histogram":[1],"snapshots":[7]})");
  EXPECT_EQ(f.id, 0);
  EXPECT_EQ(f.status, "");
  EXPECT_EQ(f.timestampArray, (Ints{1, 4}));
  EXPECT_TRUE(f.packetCountArray.empty());
  EXPECT_EQ(f.timestampFirst, 0);
  EXPECT_EQ(f.timestampLast, 0);
  ASSERT_EQ(f.latencies.size(), 1u);
  EXPECT_EQ(f.latencies[0].minimum, 0);
  EXPECT_TRUE(f.snapshots.empty());
  EXPECT_TRUE(log.contains("Expecting object, got something else"));
  EXPECT_TRUE(log.contains("JSON-PARSE-ERROR: packetcountarray is not an ARRAY"));

  // Whole results of the wrong shape leave an empty record.
  const auto bad = scenario(R"({"flows":{"id":1},"monitors":[1,"x"]})");
  EXPECT_TRUE(bad.flows.empty());
  EXPECT_TRUE(bad.monitors.empty());
}

// A snapshot is kept only if it has at least one session or byte member. The timestamp-only object
// is dropped with one warning, while the object holding just sessions_started 0 is kept. A kept
// snapshot without values gets interval 1000000000, first timestamps at int64 max and last
// timestamps at int64 min, so a later minimum or maximum replaces them.
TEST(JsonParser, SnapshotsNeedASessionOrByteMemberAndTakeDefaults) {
  LogCapture log(Logging::TRACE);
  const auto f = flow(R"({"snapshots":[{"timestamp":5},{"sessions_started":0},
      {"timestamp":9,"interval_duration":500,"sessions_started":1,"sessions_errored":2,"sessions_finished":3,
       "tx_timestamp_first":10,"tx_timestamp_last":11,"rx_timestamp_first":12,"rx_timestamp_last":13,
       "tx_header_bytes":40,"tx_payload_bytes":60,"rx_header_bytes":20,"rx_payload_bytes":30,
       "latency":{"count":4,"invalid":1,"avg":7,"min":2,"max":12,"jitter":3}}]})");
  ASSERT_EQ(f.snapshots.size(), 2u);
  const auto& empty = f.snapshots[0];
  EXPECT_EQ(empty.timestamp, 0);
  EXPECT_EQ(empty.intervalDuration, 1000000000);
  EXPECT_EQ(empty.txTimestampFirst, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(empty.rxTimestampFirst, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(empty.txTimestampLast, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(empty.rxTimestampLast, std::numeric_limits<std::int64_t>::min());
  const auto& full = f.snapshots[1];
  const Ints got{full.timestamp,        full.intervalDuration, full.sessionsStarted, full.sessionsErrored,
                 full.sessionsFinished, full.txTimestampFirst, full.txTimestampLast, full.rxTimestampFirst,
                 full.rxTimestampLast,  full.txHeaderBytes,    full.txPayloadBytes,  full.rxHeaderBytes,
                 full.rxPayloadBytes,   full.latencyCount,     full.latencyInvalid,  full.latencyAvg,
                 full.latencyMin,       full.latencyMax,       full.latencyJitter};
  EXPECT_EQ(got, (Ints{9, 500, 1, 2, 3, 10, 11, 12, 13, 40, 60, 20, 30, 4, 1, 7, 2, 12, 3}));
  EXPECT_EQ(linesAt(log, Logging::WARNING), Texts{"Unknown snapshot type!"});
  // The log line adds header and payload bytes for each direction: 40 + 60 gives Tx 100 and 20 +
  // 30 gives Rx 50. The empty snapshot logs 0 for both.
  EXPECT_TRUE(log.contains("Created snapshot: Tx 0, Rx0"));
  EXPECT_TRUE(log.contains("Created snapshot: Tx 100, Rx50"));
}

// Samples are read only if type has already been read as networkinfo. In the second case
// monitorresult comes before type, so nothing is read. A cpu type reads nothing. A missing id
// still reads, staying 0. The id 2^32 + 5 keeps its low bits 5, and a monitorresult that is an
// object yields no samples.
TEST(JsonParser, MonitorSamplesCountOnlyAfterANetworkInfoType) {
  struct Case {
    const char* text;
    std::int32_t id;
    const char* type;
    std::size_t samples;
  };
  const Case cases[] = {
      {R"({"id":3,"type":"networkinfo","monitorresult":[{"timestamp":1},{"timestamp":2}]})", 3, "networkinfo", 2},
      {R"({"monitorresult":[{"timestamp":1}],"type":"networkinfo","id":3})", 3, "networkinfo", 0},
      {R"({"id":4,"type":"cpu","monitorresult":[{"timestamp":1}]})", 4, "cpu", 0},
      {R"({"type":"networkinfo","monitorresult":[{"timestamp":1}]})", 0, "networkinfo", 1},
      {R"({"id":4294967301,"type":"networkinfo","monitorresult":{}})", 5, "networkinfo", 0},
  };
  for (const auto& c : cases) {
    MonitorResultSet set;
    Parse(json(c.text), set);
    EXPECT_EQ(set.id, c.id) << c.text;
    EXPECT_EQ(set.type, c.type) << c.text;
    EXPECT_EQ(set.results.size(), c.samples) << c.text;
  }

  LogCapture log(Logging::TRACE);
  // Monitors are keyed by id like flows. The third entry replaces the first under id 1, so its
  // samples start at timestamp 9. The entry with id 2 and only an unknown key is still stored,
  // with an empty type.
  const auto result = scenario(R"({"monitors":[{"id":1,"type":"networkinfo","monitorresult":[{"timestamp":8}]},
      {"id":2,"bogus":0},{"id":1,"type":"networkinfo","monitorresult":[{"timestamp":9},{"timestamp":10}]}]})");
  ASSERT_EQ(result.monitors.size(), 2u);
  ASSERT_EQ(result.monitors.at(1).results.size(), 2u);
  EXPECT_EQ(static_cast<const NetworkInfoMonitorResult&>(*result.monitors.at(1).results[0]).timestamp, 9);
  EXPECT_TRUE(result.monitors.at(2).type.empty());
  EXPECT_EQ(linesAt(log, Logging::CRITICAL), Texts{"Unknown ResultVariable: bogus"});
}

// When both time and timestamp appear, the one later in the object wins. 4294967306 is 2^32 + 10
// and keeps 10. A mistyped time or message is skipped while level is still read. Unlike the flow
// and scenario parsers, an unknown key here throws std::out_of_range.
TEST(JsonParser, LogEntriesTakeTheLaterTimeAndRejectUnknownKeys) {
  struct Case {
    const char* text;
    std::int32_t timestamp;
    const char* message;
    const char* level;
  };
  const Case cases[] = {
      {R"({"time":5,"message":"a","level":"info"})", 5, "a", "info"},
      {R"({"timestamp":1,"time":2})", 2, "", ""},
      {R"({"time":2,"timestamp":1})", 1, "", ""},
      {R"({"time":4294967306})", 10, "", ""},
      {R"({"time":"now","message":7,"level":"error"})", 0, "", "error"},
  };
  for (const auto& c : cases) {
    LogEntry entry;
    Parse(json(c.text), entry);
    EXPECT_EQ(entry.timestamp, c.timestamp) << c.text;
    EXPECT_EQ(entry.message, c.message) << c.text;
    EXPECT_EQ(entry.level, c.level) << c.text;
  }
  LogEntry entry;
  EXPECT_THROW(Parse(json(R"({"time":1,"colour":"red"})"), entry), std::out_of_range);
}
