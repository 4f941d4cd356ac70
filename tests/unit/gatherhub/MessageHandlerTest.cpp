/*
 * Tests MessageHandler, which reads a device's JSON messages on one connection. It binds the
 * connection to a device by the first uuid, applies each known member to that device and builds
 * the reply from commands the device has queued. DeviceTestDaemon provides the daemon whose device
 * list the handler uses. LogCapture collects log lines, and Outcome records how each queued
 * command was completed. Only the first message on a connection gets a reply. A follow-up with a
 * status completes or fails the GET commands that reply carried, while SET commands wait for a
 * later connection.
 */
#include "DeviceTestDaemon.h"

#include "json_server/JsonDocument.h"
#include "json_server/MessageHandler.h"

#include <Calverin/HeartbeatError.h>
#include <Calverin/HeartbeatVariableError.h>
#include <Calverin/NetworkInfoMonitorResult.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

using namespace Calverin;
using Calverin::Json::MessageHandler;
using Calverin::Testing::DeviceTestDaemon;
using Calverin::Testing::LogCapture;

namespace {

// The reply to a first message.
std::string replyTo(const std::string& message) {
  // A fresh handler each time, so the message is always the first on its connection, the one that
  // gets a reply.
  MessageHandler handler;
  handler.handleMessage(message);
  return handler.getReply();
}

// The error text a completion saw; "" for success, "none" when it was not called.
struct Outcome {
  // text stays "none" until the completion runs. It then holds "" for success or the exception
  // text, and kind records which catch clause took it.
  std::string text = "none";
  std::string kind;
  MobileDevice::Outcome callback() {
    return [this](std::future<void> f) {
      // get rethrows any exception stored in the future, so the clause that catches it shows how
      // the command failed.
      try {
        f.get();
        text = "";
      } catch (const HeartbeatVariableError& e) {
        text = e.what();
        kind = "variable";
      } catch (const HeartbeatError& e) {
        text = e.what();
        kind = "heartbeat";
      } catch (const std::exception& e) {
        text = e.what();
        kind = "other";
      }
    };
  }
};

}  // namespace

// With nothing queued, the reply depends only on heartbeatcount. The counts 0, 16 and 32 ask for
// battery level and network info. The counts 5, 17 and -1, a fractional or quoted count, and a
// missing count ask for local time.
TEST(MessageHandler, DefaultRepliesFollowTheHeartbeatCount) {
  DeviceTestDaemon daemon;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5", R"({"command":"get","localtime":0})"},
      {"32", R"({"command":"get","batterylevel":0,"networkinfo":0})"},
      {"16", R"({"command":"get","batterylevel":0,"networkinfo":0})"},
      {"17", R"({"command":"get","localtime":0})"},
      {"0", R"({"command":"get","batterylevel":0,"networkinfo":0})"},
      {"-1", R"({"command":"get","localtime":0})"},
      {"1.5", R"({"command":"get","localtime":0})"},    // not an integer: -1
      {"\"16\"", R"({"command":"get","localtime":0})"},  // neither
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replyTo(R"({"uuid":"d","state":"booting","heartbeatcount":)" + c.first + "}"), c.second) << c.first;
  }
  EXPECT_EQ(replyTo(R"({"uuid":"d","state":"booting"})"), R"({"command":"get","localtime":0})");
}

// No uuid, a non-string uuid, or text that is not exactly one JSON object each get a nop and
// create no device. The " x" case shows that trailing text after a valid object counts as broken.
TEST(MessageHandler, WithoutUuidTheReplyIsNop) {
  DeviceTestDaemon daemon;
  LogCapture log(Logging::INFO);
  EXPECT_EQ(replyTo("{}"), R"({"command":"nop"})");
  EXPECT_TRUE(log.contains("Heartbeat =  GH  = : Heartbeat does not contain an UUID!"));
  EXPECT_TRUE(log.contains("We are missing a device UUID, but let us be polite "));
  EXPECT_EQ(replyTo(R"({"uuid":17})"), R"({"command":"nop"})");
  for (const char* broken : {"", "   ", "{\"uuid\":\"d\"} x", "[1,2]", "\"text\"", "{\"uuid\":"}) {
    EXPECT_EQ(replyTo(broken), R"({"command":"nop"})") << broken;
  }
  EXPECT_EQ(daemon->getDeviceListSize(), 0);
}

// Nesting beyond the bound takes the parse-failure path before any recursion could
// exhaust the stack; nesting up to it is an ordinary message.
TEST(MessageHandler, NestingDeeperThanTheBoundIsAParseFailure) {
  DeviceTestDaemon daemon;
  LogCapture log(Logging::INFO);
  const auto nested = [](const std::string& uuid, std::size_t depth, const std::string& open,
                         const std::string& close) {
    std::string text = R"({"uuid":")" + uuid + R"(","x":)";
    for (std::size_t i = 1; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 1; i < depth; ++i) text += close;
    return text + "}";
  };
  const std::string nop = R"({"command":"nop"})";
  // kMaxJsonDepth levels, counting the outer object, are accepted for arrays and objects alike.
  // One level more, or a million, yields a nop and a parse-failure line. Only the two at-bound
  // messages created devices, hence a list size of 2.
  EXPECT_NE(replyTo(nested("at-bound", Json::kMaxJsonDepth, "[", "]")), nop);
  EXPECT_NE(replyTo(nested("at-bound-objects", Json::kMaxJsonDepth, R"({"a":)", "}")), nop);
  EXPECT_FALSE(log.containsSubstring("Failed to parse JSON "));
  EXPECT_EQ(replyTo(nested("past-bound", Json::kMaxJsonDepth + 1, "[", "]")), nop);
  EXPECT_EQ(replyTo(nested("deep-objects", 1000000, R"({"a":)", "}")), nop);
  EXPECT_EQ(replyTo(std::string(1000000, '[') + std::string(1000000, ']')), nop);
  EXPECT_TRUE(log.containsSubstring("Failed to parse JSON "));
  EXPECT_EQ(daemon->getDeviceListSize(), 2);
}

TEST(MessageHandler, QueuedCommandsAreTheReplyAndTheFollowUpCompletesThem) {
  DeviceTestDaemon daemon;
  auto device = daemon->getOrCreateDevice("d");
  Outcome log, results;
  device->requestLog(log.callback());
  device->requestResults(results.callback());
  device->setHeartbeatInterval(2000000000);

  MessageHandler handler;
  handler.handleMessage(R"({"uuid":"d","heartbeatcount":3})");
  // The queued log and results requests become one GET reply. Their completions do not run until a
  // follow-up brings a status.
  EXPECT_EQ(handler.getReply(), R"({"command":"get","logfile":"","resultlist":""})");
  EXPECT_EQ(log.text, "none");
  handler.onMessageArrival(2000, 1000);
  // The follow-up's success status completes both GETs, and its logfile member is applied to the
  // device as well.
  handler.handleMessage(R"({"uuid":"d","logfile":[{"time":5,"level":"info","message":"a"}],"status":"success"})");
  EXPECT_EQ(log.text, "");
  EXPECT_EQ(results.text, "");
  EXPECT_EQ(device->getLogText(), "timestamp: 5 level: info message: a\n");
  // A second follow-up completes nothing more; the SET waits for the next connection.
  log.text = "none";
  handler.handleMessage(R"({"uuid":"d","status":"error"})");
  EXPECT_EQ(log.text, "none");
  // The heartbeat-interval SET was never sent on the first connection. A new connection's first
  // reply carries it.
  EXPECT_EQ(replyTo(R"({"uuid":"d"})"), R"({"command":"set","heartbeatinterval":2000000000})");
}

// Any status other than success fails every GET of the reply with "status: errormessage".
// variable-error raises HeartbeatVariableError, and an unknown status raises a generic exception.
// A follow-up without a status, or one that is not JSON, completes them as success. The SET from
// startScenario is untouched in every case. Each heartbeat or variable failure logs exactly one
// error line.
TEST(MessageHandler, FailureStatusFailsEveryCommandOfTheReply) {
  struct Case {
    std::string followUp;
    std::string text;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {R"({"status":"error","errormessage":"disk full"})", "error: disk full", "heartbeat"},
      {R"({"status":"error"})", "error: ", "heartbeat"},
      {R"({"status":"variable-error","errormessage":"x"})", "variable-error: x", "variable"},
      {R"({"status":"scenario-parse-error"})", "scenario-parse-error: ", "heartbeat"},
      {R"({"status":"bogus"})", "Unknown value!", "other"},
      {R"({"status":"success"})", "", ""},
      {R"({"heartbeatcount":4})", "", ""},
      {"not json", "", ""},
  };
  for (const auto& c : cases) {
    DeviceTestDaemon daemon;
    LogCapture capture(Logging::ERROR);
    auto device = daemon->getOrCreateDevice("d");
    Outcome a, b, d;
    device->requestLog(a.callback());
    device->requestResults(b.callback());
    device->startScenario(0, d.callback());  // a SET: stays queued
    MessageHandler handler;
    handler.handleMessage(R"({"uuid":"d"})");
    handler.getReply();
    handler.handleMessage(c.followUp);
    EXPECT_EQ(a.text, c.text) << c.followUp;
    EXPECT_EQ(b.text, c.text) << c.followUp;
    EXPECT_EQ(a.kind, c.kind) << c.followUp;
    EXPECT_EQ(d.text, "none");
    if (c.kind == "heartbeat" || c.kind == "variable") {
      EXPECT_EQ(capture.texts(), std::vector<std::string>{"Heartbeat =  GH  = : Heartbeat indicates failure! " + c.text});
    }
  }
}

// A message with a recognised status is treated as a reply, not a heartbeat. Its count of 12 is
// neither applied nor recorded, although its battery level reaches the device.
TEST(MessageHandler, StatusMessagesAreNotCountedAsHeartbeats) {
  DeviceTestDaemon daemon;
  MessageHandler handler;
  handler.handleMessage(R"({"uuid":"d","heartbeatcount":9,"state":"booting"})");
  handler.getReply();
  handler.handleMessage(R"({"uuid":"d","status":"success","batterylevel":42,"heartbeatcount":12})");
  auto device = daemon->getOrCreateDevice("d");
  EXPECT_EQ(device->heartbeatRecord().appliedCount, 1);
  EXPECT_EQ(device->heartbeatRecord().lastReportedCount, 9);
  EXPECT_EQ(device->deviceInfo().batteryLevel, 42);
  // A bogus status is no status: the heartbeat counts.
  handler.handleMessage(R"({"status":"bogus","heartbeatcount":13})");
  EXPECT_EQ(device->heartbeatRecord().appliedCount, 2);
}

// A message before any uuid changes no device. The first uuid binds the handler for good, so the
// later uuid "second" is ignored and its battery level 3 goes to "first".
TEST(MessageHandler, BindingHappensOnceByTheFirstUuid) {
  DeviceTestDaemon daemon;
  MessageHandler handler;
  handler.handleMessage(R"({"batterylevel":1})");
  EXPECT_EQ(daemon->getDeviceListSize(), 0);
  handler.handleMessage(R"({"uuid":"first","batterylevel":2})");
  handler.handleMessage(R"({"uuid":"second","batterylevel":3})");
  EXPECT_EQ(daemon->getDeviceIdentifiers(), std::vector<std::string>{"first"});
  EXPECT_EQ(daemon->getOrCreateDevice("first")->deviceInfo().batteryLevel, 3);
  // Only the first message is answered, and here it had no device.
  EXPECT_EQ(handler.getReply(), R"({"command":"get","localtime":0})");
}

// Each mistyped, unparsable or unknown member logs the given line and leaves the device defaults
// in place: battery 100, interval 10000000000 and name "Booting Device". 55.5, "55", 1e2 and 2^63
// all fail the int64 check. A zero or negative interval is refused as well.
TEST(MessageHandler, FieldValuesOfTheWrongKindAreSkipped) {
  struct Case {
    std::string member;
    std::string line;
  };
  const std::vector<Case> cases = {
      {R"("batterylevel":55.5)", "JSON-PARSE-ERROR: batterylevel is not an INT64"},
      {R"("batterylevel":"55")", "JSON-PARSE-ERROR: batterylevel is not an INT64"},
      {R"("batterylevel":1e2)", "JSON-PARSE-ERROR: batterylevel is not an INT64"},
      {R"("batterylevel":9223372036854775808)", "JSON-PARSE-ERROR: batterylevel is not an INT64"},
      {R"("device-ipv4":17)", "JSON-PARSE-ERROR: device-ipv4 is not an STRING"},
      {R"("device-ipv4":"10.0.0.300")", "Could not parse IP address! IPv4Address.ParseError"},
      {R"("capabilities":[])", "JSON-PARSE-ERROR: capabilities is not an OBJECT"},
      {R"("networkinfo":3)", "JSON-PARSE-ERROR: networkinfo is not an OBJECT"},
      {R"("resultlist":3)", "JSON-PARSE-ERROR: resultlist is not an ARRAY"},
      {R"("device-givenname":false)", "JSON-PARSE-ERROR: device-givenname is not an STRING"},
      {R"("heartbeatconnecttimeout":1000000000)", "Unknown parameter: heartbeatconnecttimeout"},
      {R"("scenariodescription":{})", "Unknown parameter: scenariodescription"},
      {R"("bogus":1)", "Unknown parameter: bogus"},
      {R"("heartbeatinterval":0)", "The device reports an timevalue of 0! or less"},
      {R"("heartbeatinterval":-5)", " reported key heartbeatinterval value -5"},
      {R"("state":"asleep")", "Received a state that isn't known to us: asleep"},
  };
  for (const auto& c : cases) {
    DeviceTestDaemon daemon;
    LogCapture log(Logging::WARNING);
    MessageHandler handler;
    handler.handleMessage(R"({"uuid":"d",)" + c.member + "}");
    EXPECT_TRUE(log.contains(c.line)) << c.member;
    const auto device = daemon->getOrCreateDevice("d");
    EXPECT_EQ(device->deviceInfo().batteryLevel, 100) << c.member;
    EXPECT_EQ(device->heartbeatSettings().heartbeatInterval, 10000000000) << c.member;
    EXPECT_EQ(device->deviceInfo().givenName, "Booting Device") << c.member;
  }
}

TEST(MessageHandler, FieldValuesReachTheDevice) {
  DeviceTestDaemon daemon;
  MessageHandler handler;
  handler.handleMessage(R"({"uuid":"d","batterylevel":55,"heartbeatinterval":5000000000,"device-ipv4":"198.18.0.9",
      "device-givenname":"Pixel \"7\"","device-os":"android","device-os-version":"12","device-type":"phone",
      "max-heartbeatfailcount":4,"logfile":[{"timestamp":1,"level":"warning","message":"m"}]})");
  const auto device = daemon->getOrCreateDevice("d");
  const auto info = device->deviceInfo();
  EXPECT_EQ(info.batteryLevel, 55);
  EXPECT_EQ(info.givenName, "Pixel \"7\"");
  // The reported os string "android" is stored as the OsType enumerator rather than as text.
  EXPECT_EQ(info.osType, OsType::Android);
  EXPECT_EQ(info.osVersion, "12");
  EXPECT_EQ(info.deviceType, "phone");
  const auto settings = device->heartbeatSettings();
  EXPECT_EQ(settings.heartbeatInterval, 5000000000);
  EXPECT_EQ(settings.ipv4Address.toString(), "198.18.0.9");
  EXPECT_EQ(settings.maxFailCount, 4);
  EXPECT_EQ(device->getLogText(), "timestamp: 1 level: warning message: m\n");
  // A "logfile" that is no array empties the log.
  handler.handleMessage(R"({"logfile":{}})");
  EXPECT_EQ(device->getLogText(), "");
}

// A message's parse starts in buffers of its own; one far larger than them (a long log,
// a long text) is parsed whole all the same.
TEST(MessageHandler, MessagesBeyondTheParseBuffersArriveWhole) {
  // The name alone is 100000 bytes, and the 2000 log entries add more, so the message is far
  // longer than the parse buffers.
  DeviceTestDaemon daemon;
  MessageHandler handler;
  const std::string name(100000, 'n');
  std::string log;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    log += std::string(i ? "," : "") + R"({"timestamp":)" + std::to_string(i) + R"(,"level":"info","message":"m"})";
    expected += "timestamp: " + std::to_string(i) + " level: info message: m\n";
  }
  handler.handleMessage(R"({"uuid":"big","device-givenname":")" + name + R"(","logfile":[)" + log + "]}");
  const auto device = daemon->getOrCreateDevice("big");
  EXPECT_EQ(device->deviceInfo().givenName, name);
  EXPECT_EQ(device->getLogText(), expected);
}

// After the recorded round trip and local time, every stored result timestamp comes out 3000000000
// larger. That covers array entries, snapshot and monitor-sample timestamps, while timestampfirst
// stays 5.
TEST(MessageHandler, ResultListIsCorrectedAndStored) {
  DeviceTestDaemon daemon;
  const auto device = daemon->getOrCreateDevice("d");
  const std::int64_t reply = 1000000000000;
  device->recordReplyRoundTrip(reply + 20, reply);
  device->setParameter(MobileDeviceVariables::LocalTime, std::chrono::nanoseconds(reply + 10 - 3500000000));
  MessageHandler handler;
  handler.handleMessage(R"({"uuid":"d","resultlist":[
      {"scenarioid":7,"flows":[{"id":1,"timestamparray":[10,20],"timestampfirst":5,
        "snapshots":[{"timestamp":30,"sessions_started":1}]}]},
      {"scenarioid":8,"flows":[],"monitors":[{"id":2,"type":"networkinfo","monitorresult":[{"timestamp":40,"interfaces":[{"name":"wlan0"}]}]}]}]})");
  const auto seven = device->scenarioResult(7);
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->flows.at(1).timestampArray, (std::vector<std::int64_t>{3000000010, 3000000020}));
  EXPECT_EQ(seven->flows.at(1).timestampFirst, 5);
  EXPECT_EQ(seven->flows.at(1).snapshots.at(0).timestamp, 3000000030);
  ASSERT_TRUE(device->scenarioResult(8));
  const auto& samples = device->scenarioResult(8)->monitors.at(2).results;
  ASSERT_EQ(samples.size(), 1u);
  const auto& sample = dynamic_cast<const NetworkInfoMonitorResult&>(*samples[0]);
  EXPECT_EQ(sample.timestamp, 3000000040);
  ASSERT_EQ(sample.interfaces.size(), 1u);
  EXPECT_EQ(sample.interfaces[0]->name, "wlan0");
}

TEST(MessageHandler, AnUnknownLogEntryKeyLeavesHandleMessage) {
  DeviceTestDaemon daemon;
  MessageHandler handler;
  // The out_of_range from the log-entry parser is not caught inside handleMessage and reaches the
  // caller.
  EXPECT_THROW(handler.handleMessage(R"({"uuid":"d","logfile":[{"colour":"red"}]})"), std::out_of_range);
}

TEST(MessageHandler, DeviceTextIsLoggedEscapedAndCut) {
  DeviceTestDaemon daemon;
  LogCapture log(Logging::INFO);
  const std::string name(3000, 'n');
  MessageHandler handler;
  const std::string message = "{\"uuid\":\"d\",\n\"device-givenname\":\"" + name + "\"}";
  // The device-side log line escapes the newline as \n and cuts the 3000-plus character message to
  // under 600 characters. It ends with the full byte count in "...(N bytes)".
  handler.handleMessage(message);
  bool seen = false;
  for (const auto& line : log.texts()) {
    if (line.rfind("Heartbeat =DEVICE= : ", 0) != 0) continue;
    seen = true;
    EXPECT_LT(line.size(), 600u);
    EXPECT_NE(line.find("{\"uuid\":\"d\",\\n\"device-givenname\""), std::string::npos) << line;
    EXPECT_NE(line.find("...(" + std::to_string(message.size()) + " bytes)"), std::string::npos) << line;
  }
  EXPECT_TRUE(seen);
}

TEST(MessageHandler, HubInformationAndLogLevelPayloads) {
  DeviceTestDaemon daemon;
  auto device = daemon->getOrCreateDevice("d");
  device->setParameter(MobileDeviceVariables::AppVersion, "2.12.90");
  device->setLogLevel(LogLevel::Critical);
  const auto reply = replyTo(R"({"uuid":"d"})");
  // Only the prefix and the tail are compared, so the hub version between them is left unchecked.
  EXPECT_EQ(reply.rfind(R"({"command":"set","gatherhub-info":{"version":")", 0), 0u) << reply;
  const std::string tail = R"(","heartbeat_version":20210706},"debuglevel":"critical"})";
  ASSERT_GT(reply.size(), tail.size());
  EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail);
}

TEST(HeartbeatHandlers, RegisteringTwiceKeepsFifteen) {
  // Registering is idempotent: after the second call the count is still 15.
  Json::registerHeartbeatHandlers();
  Json::registerHeartbeatHandlers();
  EXPECT_EQ(Json::heartbeatHandlerCount(), 15u);
}

TEST(MessageHandler, ShortReportedIntervalMakesASilentDeviceUnavailable) {
  DeviceTestDaemon daemon;
  MessageHandler first;
  first.handleMessage(R"({"uuid":"s","state":"booting","heartbeatinterval":20000000})");  // limit 1.2 s
  const auto device = daemon->getOrCreateDevice("s");
  EXPECT_EQ(device->getAvailability(), DeviceAvailability::Available);
  // Sleeping 1.5 s passes the 1.2 s limit with no message, so the device becomes unavailable. The
  // next booting message on a new connection makes it available again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(device->getAvailability(), DeviceAvailability::Unavailable);
  MessageHandler next;
  next.handleMessage(R"({"uuid":"s","state":"booting"})");
  EXPECT_EQ(device->getAvailability(), DeviceAvailability::Available);
}
