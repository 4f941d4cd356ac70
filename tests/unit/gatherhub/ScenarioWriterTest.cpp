/*
 * Checks the JSON text that Json::writeScenario produces for a scenario and a mobile device,
 * comparing whole documents or searching for a fragment. The fixture writes into a rapidjson
 * buffer through a ReplyWriter and builds the expected prefix from the scenario identifier. It can
 * also set the device's clock offset, which every time tag and offset member carries. The tests
 * pin down the order flows are written in, the keys chosen by address family, which optional
 * members appear, and that a failing duration leaves the buffer empty.
 */
#include "DeviceTestDaemon.h"

#include <Calverin/MobileDevice.h>
#include <Calverin/RPCFrame.h>
#include <Calverin/RPCHTTPClient.h>
#include <Calverin/RPCLatencyBasic.h>
#include <Calverin/RPCLatencyDistribution.h>
#include <Calverin/RPCNetworkInfoMonitor.h>
#include <Calverin/RPCStream.h>
#include <Calverin/RPCTriggerBasic.h>
#include <Calverin/Scenario.h>
#include <Calverin/ValidationFailedException.h>

#include "json_server/ScenarioWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace Calverin;

namespace {

class ScenarioWriter : public ::testing::Test {
 protected:
  // The device's clock offset becomes `offset` ns.
  void setOffset(std::int64_t offset) {
    // The reply round trip runs from reply to reply+40, so its midpoint is reply+20. Placing the
    // device's local time offset ns before that midpoint yields the wanted offset; for example,
    // -3500000000 sets local time to reply+3500000020.
    const std::int64_t reply = 1000000000000;
    device.recordReplyRoundTrip(reply + 40, reply);
    device.setParameter(MobileDeviceVariables::LocalTime, std::chrono::nanoseconds(reply + 20 - offset));
  }

  std::string written() {
    rapidjson::StringBuffer buffer;
    Json::ReplyWriter writer(buffer);
    // writeScenario must report success here; the text is still returned, so a failing comparison
    // shows what was written.
    EXPECT_TRUE(Json::writeScenario(writer, *scenario, device));
    return std::string(buffer.GetString(), buffer.GetSize());
  }

  std::string head() const {
    // Each document starts with the current scenario identifier and then the duration, whose value
    // each test appends.
    return R"({"scenarioid":)" + std::to_string(scenario->id()) + R"(,"duration":)";
  }

  // Adds a stream with one three-byte frame whose middle byte varies, so each stream's content
  // text can be told apart.
  std::shared_ptr<RPCStream> stream(const std::string& address, std::uint8_t byte) {
    auto s = scenario->addStream();
    s->setRemoteAddress(address);
    s->setLocalPort(6000);
    s->setRemotePort(5000);
    s->setNumberOfFrames(100);
    s->setInterFrameGap(10000000);
    s->createFrame()->setBytes({0x00, byte, 0xff});
    return s;
  }

  Testing::DeviceTestDaemon daemon;
  MobileDevice device{"d"};
  std::shared_ptr<Scenario> scenario = Scenario::Create();
};

}  // namespace

TEST_F(ScenarioWriter, EmptyScenarioHasNoFlowsAndNoMonitors) {
  // A negative scenario duration is written as 0, and an empty scenario still writes empty flows
  // and monitors arrays.
  scenario->setDuration(-5);
  EXPECT_EQ(written(), head() + R"(0,"flows":[],"monitors":[]})");
  scenario->setDuration(7000000000);
  EXPECT_EQ(written(), head() + R"(7000000000,"flows":[],"monitors":[]})");
}

TEST_F(ScenarioWriter, TriggersComeBeforeStreamsAndTheFamilyPicksTheKeys) {
  // Each flow's id is its index in order of addition, while the written order puts both triggers
  // before both streams.
  auto s = stream("198.18.9.1", 0x0a);  // index 0
  auto t = scenario->addTrigger();      // index 1
  t->setFilterSourceAddress("198.18.9.2");
  t->setFilterSourceUdpPort(7000);
  t->setFilterDestinationUdpPort(8000);
  t->setDuration(3000000000);
  auto v6 = scenario->addTrigger();  // index 2
  v6->setFilterSourceAddress("2001:db8::2");
  v6->setFilterSourceUdpPort(1);
  v6->setFilterDestinationUdpPort(65535);
  v6->setDuration(1);
  auto s6 = stream("2001:db8::9", 0xAB);  // index 3
  s6->setTypeOfService(255);
  s6->setInitialTimeToWait(500000000);

  // The duration is the trigger's 3 s, longer than the streams' 1 s and 1.5 s. IPv6 addresses are
  // written in full eight-group form, and frame bytes as lowercase hex, so 0xAB becomes ab.
  EXPECT_EQ(written(),
            head() + R"(3000000000,"flows":[)"
                     R"({"id":1,"flowtype":"triggerv4","flow":{"srcipv4":"198.18.9.2","srcport":7000,"dstport":8000}},)"
                     R"({"id":2,"flowtype":"triggerv6","flow":{"srcipv6":"2001:0db8:0000:0000:0000:0000:0000:0002","srcport":1,"dstport":65535}},)"
                     R"({"id":0,"flowtype":"streamv4","flow":{"dstipv4":"198.18.9.1","srcport":6000,"dstport":5000,)"
                     R"("numberofframes":100,"interframegap":10000000,"initialtimetowait":0,"tos":0,)"
                     R"("contentlist":["000aff"]}},)"
                     R"({"id":3,"flowtype":"streamv6","flow":{"dstipv6":"2001:0db8:0000:0000:0000:0000:0000:0009","srcport":6000,"dstport":5000,)"
                     R"("numberofframes":100,"interframegap":10000000,"initialtimetowait":500000000,"tos":255,)"
                     R"("contentlist":["00abff"]}}],"monitors":[]})");
}

TEST_F(ScenarioWriter, TimeTagsCarryTheCurrentOffset) {
  auto s = stream("198.18.9.1", 0x0a);
  const auto frame = s->getFrames().front();
  // A tag is written only while enabled, with its position as set (even a negative one) and the
  // device's current clock offset.
  frame->enableTag(true);
  frame->setTagPosition(-5);
  setOffset(-3500000000);
  const std::string flow = R"({"id":0,"flowtype":"streamv4","flow":{"dstipv4":"198.18.9.1","srcport":6000,)"
                           R"("dstport":5000,"numberofframes":100,"interframegap":10000000,"initialtimetowait":0,)"
                           R"("tos":0,"contentlist":["000aff"],"timetags":[{"position":-5,"timeoffset":-3500000000}]}})";
  // The duration is the stream's 100 frames at 10 ms each, which is 1 s.
  EXPECT_EQ(written(), head() + "1000000000,\"flows\":[" + flow + "],\"monitors\":[]}");

  // No frame bytes: an empty content text; no enabled tag: no time tags at all.
  frame->setBytes({});
  frame->enableTag(false);
  EXPECT_NE(written().find(R"("tos":0,"contentlist":[""]}})"), std::string::npos);
}

TEST_F(ScenarioWriter, DurationErrorLeavesNothingWritten) {
  // A trigger without a duration makes the duration fail, and the exception comes before any
  // member is written.
  scenario->addTrigger();
  rapidjson::StringBuffer buffer;
  Json::ReplyWriter writer(buffer);
  EXPECT_THROW(Json::writeScenario(writer, *scenario, device), ValidationFailedException);
  EXPECT_EQ(buffer.GetSize(), 0u);
}

TEST_F(ScenarioWriter, HTTPClientsComeFirstWithTheirOptionalMembers) {
  auto t = scenario->addTrigger();  // index 0
  t->setFilterSourceAddress("198.18.9.2");
  t->setFilterSourceUdpPort(7000);
  t->setFilterDestinationUdpPort(8000);
  t->setDuration(1);
  // Though added second, the HTTP client is written before the trigger.
  auto c = scenario->addHTTPClient();  // index 1
  c->setRemoteAddress("198.18.9.1");
  c->setRemotePort(80);
  c->setLocalPort(50000);
  c->setRequestDuration(5000000000);
  c->setRequestInitialTimeToWait(2000000000);
  setOffset(-7);
  // The request URL is built from the client's server id and its request duration; a set rate
  // limit appends its value as a further query member.
  const std::string url = "/" + c->getServerClientId() + "/?ns=5000000000";
  const std::string trigger =
      R"({"id":0,"flowtype":"triggerv4","flow":{"srcipv4":"198.18.9.2","srcport":7000,"dstport":8000}})";
  // The duration is the client's 2 s wait plus its 5 s request. Rate limit, type of service and
  // TCP restart are left out while unset, and latency is written as 0.
  EXPECT_EQ(written(), head() + R"(7000000000,"flows":[{"id":1,"flowtype":"tcpv4","flow":{"dstipv4":"198.18.9.1",)"
                                R"("dstport":80,"srcport":50000,"requestmethod":"get","initialtimetowait":2000000000,)"
                                R"("duration":5000000000,"latency":0,"timeoffset":-7,"url":")" +
                           url + R"("}},)" + trigger + R"(],"monitors":[]})");

  c->setRateLimit(1000);
  c->setTypeOfService(4);
  c->enableTcpRestart(true);
  c->setLatencyEnabled(true);
  // The method is written in lowercase, and the IPv6 remote address switches the flow type to
  // tcpv6 with the dstipv6 key.
  c->setMethod("PUT");
  c->setRemoteAddress("2001:db8::1");
  EXPECT_NE(written().find(R"({"id":1,"flowtype":"tcpv6","flow":{"dstipv6":"2001:0db8:0000:0000:0000:0000:0000:0001",)"
                           R"("dstport":80,"srcport":50000,"requestmethod":"put","initialtimetowait":2000000000,)"
                           R"("duration":5000000000,"latency":1,"timeoffset":-7,"ratelimit":1000,"tos":4,)"
                           R"("tcprestart":1,"url":")" +
                           url + R"(&rate=1000"}})"),
            std::string::npos);
}

TEST_F(ScenarioWriter, LatencyFlowsAndTheMonitorComeLast) {
  auto monitor = scenario->addNetworkInfoMonitor();  // index 0
  auto d = scenario->addLatencyDistribution();        // index 1
  // The basic latency, though added last, is written first, so the kind and not the index sets the
  // order.
  auto l = scenario->addLatencyBasic();               // index 2
  l->setFilterSourceAddress("198.18.9.2");
  l->setFilterSourceUdpPort(7000);
  l->setFilterDestinationUdpPort(8000);
  d->setFilterSourceAddress("2001:db8::2");
  d->setFilterSourceUdpPort(7001);
  d->setFilterDestinationUdpPort(8001);
  d->setRange(-100, 100);
  monitor->setIntervalDuration(2000000000);
  // Latency receivers are written as trigger flows with a latency member, and both carry position
  // 8 without it being set. The distribution adds its range, and the monitor alone goes into the
  // monitors array, as wifi.
  setOffset(3500000000);
  // With no receiver durations set, the scenario duration is written as 0.
  EXPECT_EQ(written(),
            head() + R"(0,"flows":[)"
                     R"({"id":2,"flowtype":"triggerv4","flow":{"srcipv4":"198.18.9.2","srcport":7000,"dstport":8000,)"
                     R"("latency":{"type":"average","position":8,"timeoffset":3500000000}}},)"
                     R"({"id":1,"flowtype":"triggerv6","flow":{"srcipv6":"2001:0db8:0000:0000:0000:0000:0000:0002",)"
                     R"("srcport":7001,"dstport":8001,"latency":{"type":"distribution","position":8,)"
                     R"("timeoffset":3500000000,"rangemin":-100,"rangemax":100}}}],)"
                     R"("monitors":[{"id":0,"monitortype":"wifi","monitor":{"resultinterval":2000000000}}]})");
}
