/*
 * Tests the HTTP client objects a scenario creates: their defaults and identifiers, setters that
 * refuse bad values and keep the old one, validation texts against device capabilities, and how
 * result snapshots become interval and cumulative maps. Maps are read through keys and valueOf
 * here and through the shared helpers refusal, validationText, column and pairs. Each test gets
 * its own daemon and scenario. configured adds a client whose address, port and request duration
 * are set, which the validation test shows is enough to pass with IPv4.
 */
#include "DeviceTestDaemon.h"
#include "TestObjectHelpers.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCHTTPClient.h>
#include <Calverin/Scenario.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Testing;

namespace {

// A device snapshot of an HTTP session; bytes and latency only when given.
ResultSnapshot snapshot(std::int64_t timestamp, std::int64_t txBytes = 0, std::int64_t rxBytes = 0,
                        std::int64_t latencyCount = 0, std::int64_t latencyAvg = 0) {
  // Each field is offset from the timestamp by its own amount, so a merged value shows which
  // snapshot it came from. With timestamp 1000, the first tx and rx times are 1001 and 1003 and
  // the last are 1002 and 1004. Latency min and max sit 1 either side of the average, and jitter
  // is half of it.
  ResultSnapshot s;
  s.timestamp = timestamp;
  s.sessionsStarted = 1;
  s.txPayloadBytes = txBytes;
  s.rxPayloadBytes = rxBytes;
  s.txTimestampFirst = timestamp + 1;
  s.txTimestampLast = timestamp + 2;
  s.rxTimestampFirst = timestamp + 3;
  s.rxTimestampLast = timestamp + 4;
  s.latencyCount = latencyCount;
  s.latencyAvg = latencyAvg;
  s.latencyMin = latencyAvg - 1;
  s.latencyMax = latencyAvg + 1;
  s.latencyJitter = latencyAvg / 2;
  return s;
}

// The expected key lists are not sorted, so mKeys keeps the order in which fields were added to a
// map.
std::vector<int> keys(const RPCHTTPClient::SnapshotMap& map) { return std::vector<int>(map.mKeys.begin(), map.mKeys.end()); }

// Returns -1 when the id is absent, which the tests never expect as a real value.
long valueOf(const RPCHTTPClient::SnapshotMap& map, int id) {
  for (const auto& p : pairs(map)) {
    if (p.first == id) return p.second;
  }
  return -1;
}

class HTTPClient : public ::testing::Test {
 protected:
  std::shared_ptr<RPCHTTPClient> configured() {
    auto c = scenario->addHTTPClient();
    c->setRemoteAddress("198.18.9.1");
    c->setRemotePort(80);
    c->setRequestDuration(1000000000);
    return c;
  }

  DeviceTestDaemon daemon;
  std::shared_ptr<Scenario> scenario = Scenario::Create();
};

}  // namespace

TEST_F(HTTPClient, NewClientHasItsDefaultsAndIdentifiers) {
  auto c = scenario->addHTTPClient();
  auto other = scenario->addHTTPClient();
  EXPECT_EQ(c->getRemotePort(), 0);
  // New local ports fall in 49152–65535 and differ between clients.
  EXPECT_GE(c->getLocalPort(), 49152);
  EXPECT_LE(c->getLocalPort(), 65535);
  EXPECT_NE(c->getLocalPort(), other->getLocalPort());
  EXPECT_EQ(c->getRemoteAddressText(), "0.0.0.0");
  EXPECT_EQ(HTTP::ConvertMethodToString(c->getMethod()), "get");
  EXPECT_EQ(c->getHistoryIntervalDuration(), 1000000000);
  EXPECT_EQ(c->getRequestDuration(), 0);
  EXPECT_EQ(c->getRequestStatus(), Communication::HTTP::RequestStatus::Configuration);
  EXPECT_FALSE(c->isLatencyEnabled());
  EXPECT_FALSE(c->isTcpRestartEnabled());
  EXPECT_TRUE(std::regex_match(c->getServerId(), std::regex("KQhttpS[0-9]{1,10}")));
  EXPECT_TRUE(std::regex_match(c->getClientId(), std::regex("KQhttpMC[0-9]{1,10}")));
  EXPECT_EQ(c->getServerClientId(), c->getServerId() + "/" + c->getClientId());
  EXPECT_EQ(c->getRemoteId().toString().rfind("Calverin::RPCHTTPClient_", 0), 0u);

  c->setRequestDuration(5000000000);
  // The URL carries the server/client id and the duration in ns; rate is appended only once it is
  // set.
  EXPECT_EQ(c->getRequestUrl(), "/" + c->getServerClientId() + "/?ns=5000000000");
  c->setRateLimit(1000);
  EXPECT_EQ(c->getRequestUrl(), "/" + c->getServerClientId() + "/?ns=5000000000&rate=1000");
  c->setRequestInitialTimeToWait(2000000000);
  // Request duration plus initial wait: 5,000,000,000 + 2,000,000,000 = 7,000,000,000.
  EXPECT_EQ(c->durationContribution(), 7000000000);

  const RPC::RemoteId id = c->getRemoteId();
  // destroy removes the client from the remote-object lookup and from the scenario, while the
  // second client stays.
  c->destroy();
  c.reset();
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(id), nullptr);
  EXPECT_EQ(scenario->getHTTPClients().size(), 1u);
}

TEST_F(HTTPClient, SettersRefuseAndKeepTheirValue) {
  auto c = scenario->addHTTPClient();
  const std::int64_t localPort = c->getLocalPort();
  using Communication::BadIPAddress;
  using Communication::InvalidConfig;
  using Communication::InvalidPortNumber;
  // refusal returns the detail text of the expected exception, or "(accepted)" when nothing is
  // thrown. The bounds shown are remote port 1–65535, local port up to 65535, duration above 0,
  // initial wait 0 or more, and type of service 0–255.
  EXPECT_EQ(refusal<InvalidPortNumber>([&] { c->setRemotePort(0); }), "0");
  EXPECT_EQ(refusal<InvalidPortNumber>([&] { c->setRemotePort(65536); }), "65536");
  EXPECT_EQ(refusal<InvalidPortNumber>([&] { c->setLocalPort(65536); }), "65536");
  EXPECT_EQ(c->getLocalPort(), localPort);
  EXPECT_EQ(refusal<InvalidPortNumber>([&] { c->setLocalPort(65535); }), "(accepted)");
  EXPECT_EQ(refusal<InvalidConfig>([&] { c->setRequestDuration(0); }), "0");
  EXPECT_EQ(refusal<InvalidConfig>([&] { c->setRequestDuration(-5); }), "-5");
  EXPECT_EQ(refusal<InvalidConfig>([&] { c->setRequestInitialTimeToWait(-1); }), "-1");
  EXPECT_EQ(refusal<InvalidConfig>([&] { c->setRequestInitialTimeToWait(0); }), "(accepted)");
  EXPECT_EQ(refusal<InvalidConfig>([&] { c->setTypeOfService(256); }), "256");
  EXPECT_EQ(refusal<InvalidConfig>([&] { c->setTypeOfService(-1); }), "-1");
  EXPECT_EQ(refusal<InvalidConfig>([&] { c->setTypeOfService(255); }), "(accepted)");
  // Lower-case, empty and "POST" are all refused with the given text as detail, while "PUT" is
  // accepted and reported as "put".
  for (const std::string text : {"get", "POST", ""}) {
    EXPECT_EQ(refusal<InvalidConfig>([&] { c->setMethod(text); }), text);
  }
  c->setMethod("PUT");
  EXPECT_EQ(HTTP::ConvertMethodToString(c->getMethod()), "put");
  c->setRemoteAddress("10.0.0.1");
  // A refused address leaves the previous one in place.
  EXPECT_EQ(refusal<BadIPAddress>([&] { c->setRemoteAddress("no address"); }), "no address");
  EXPECT_EQ(c->getRemoteAddressText(), "10.0.0.1");
}

TEST_F(HTTPClient, ValidationTextsInOrder) {
  DeviceCapabilities ipv4;
  DeviceCapabilities none;
  none.ipv4 = false;
  DeviceCapabilities both;
  both.ipv6 = true;
  auto c = scenario->addHTTPClient();
  // Each step fixes the first failing check to reveal the next. The texts therefore show the
  // order: address-family support, address validity, port, duration, then TCP restart support. The
  // defaults are IPv4 on, IPv6 off and TCP restart off.
  EXPECT_EQ(validationText(*c, none), "IPv4 HTTP client configured, but not supported!");
  EXPECT_EQ(validationText(*c, ipv4), "Remote ipv4 address is invalid");
  c->setRemoteAddress("::");
  EXPECT_EQ(validationText(*c, ipv4), "IPv6 HTTP client configured, but not supported!");
  EXPECT_EQ(validationText(*c, both), "Remote ipv6 address is invalid");
  c->setRemoteAddress("10.0.0.1");
  EXPECT_EQ(validationText(*c, ipv4), "Remote HTTP Port isn't configured");
  c->setRemotePort(80);
  EXPECT_EQ(validationText(*c, ipv4), "Request duration isn't configured");
  c->setRequestDuration(1000000000);
  EXPECT_EQ(validationText(*c, ipv4), "");
  c->enableTcpRestart(true);
  EXPECT_EQ(validationText(*c, ipv4), "TCP restart was requested, but not supported by the device!");
  DeviceCapabilities restart;
  restart.tcpRestart = true;
  EXPECT_EQ(validationText(*c, restart), "");
}

TEST_F(HTTPClient, SnapshotsBecomeIntervalAndRunningMaps) {
  auto c = configured();
  // Before any result: only the read time.
  EXPECT_EQ(keys(c->intervalSnapshot()), (std::vector<int>{130}));
  ResultObject result;
  // Snapshots at 0, 1000 and 2000. The first sends 10 bytes with 2 latency samples averaging 10,
  // the second receives 20 bytes with 3 samples averaging 20, and the third carries neither.
  result.snapshots = {snapshot(0, 10, 0, 2, 10), snapshot(1000, 0, 20, 3, 20), snapshot(2000)};
  c->processResults(result);

  const std::int64_t before = realTimeNow();
  const auto interval = c->consumeIntervalSnapshotHistory();
  const auto cumulative = c->consumeCumulativeSnapshotHistory();
  ASSERT_EQ(interval.size(), 3u);
  ASSERT_EQ(cumulative.size(), 3u);
  // Byte and latency keys appear only in maps whose snapshot carries them, so the third map has
  // neither.
  EXPECT_EQ(keys(interval[0]), (std::vector<int>{100, 120, 1000, 1010, 1020, 200, 210, 150, 170, 180, 190, 260, 220,
                                                 230, 240, 250, 130}));
  EXPECT_EQ(keys(interval[1]),
            (std::vector<int>{100, 120, 1000, 1010, 1020, 200, 210, 180, 190, 140, 160, 260, 220, 230, 240, 250, 130}));
  EXPECT_EQ(keys(interval[2]), (std::vector<int>{100, 120, 1000, 1010, 1020, 200, 210, 180, 190, 260, 130}));
  // The first non-zero timestamp is the run's start from the snapshot that has it on.
  EXPECT_EQ(column(interval, 100), (std::vector<long>{0, 1000, 1000}));
  EXPECT_EQ(column(cumulative, 100), (std::vector<long>{0, 1000, 1000}));
  EXPECT_EQ(column(cumulative, 1000), (std::vector<long>{1, 2, 3}));
  // Latency counts add; the average is the plain mean of the snapshots' averages.
  EXPECT_EQ(column(cumulative, 260), (std::vector<long>{2, 5, 5}));
  // The mean of averages 10 and 20 is 15. The min is the lower one, 10 - 1 = 9, and the max the
  // higher one, 20 + 1 = 21.
  EXPECT_EQ(valueOf(cumulative[1], 220), 15);
  EXPECT_EQ(valueOf(cumulative[1], 230), 9);
  EXPECT_EQ(valueOf(cumulative[1], 240), 21);
  // The running transfer times: the earliest first and the latest last.
  EXPECT_EQ(valueOf(cumulative[1], 150), 1);
  // The rx-last time of the second snapshot: 1000 + 4.
  EXPECT_EQ(valueOf(cumulative[1], 160), 1004);
  EXPECT_GE(valueOf(interval[0], 130), before);
  // Every map from one read shares the same read time.
  EXPECT_EQ(valueOf(interval[0], 130), valueOf(interval[2], 130));

  // Taken: the last map stays and can be read again.
  EXPECT_EQ(c->consumeIntervalSnapshotHistory().size(), 1u);
  // 120 reads 2000, the last snapshot's timestamp, and 1000 counts three started sessions.
  EXPECT_EQ(valueOf(c->intervalSnapshot(), 120), 2000);
  EXPECT_EQ(valueOf(c->cumulativeSnapshot(), 1000), 3);

  // A first snapshot without latency samples: the running average is the second's own.
  result.snapshots = {snapshot(5, 0, 0, 0, 0), snapshot(6, 0, 0, 3, 20)};
  c->processResults(result);
  EXPECT_EQ(valueOf(c->cumulativeSnapshot(), 220), 20);
  // A result with no snapshots leaves the cumulative history empty, including the maps from the
  // call before, which were never consumed.
  c->processResults(ResultObject());
  EXPECT_TRUE(c->consumeCumulativeSnapshotHistory().empty());
}

TEST_F(HTTPClient, ExtremeFiguresWrapInsteadOfOverflowing) {
  auto c = configured();
  // 1,000,000,000 ns of duration plus kMax wraps: kMax + 1 becomes kMin, so the sum is kMin +
  // 999,999,999.
  c->setRequestInitialTimeToWait(kMax);
  EXPECT_EQ(c->durationContribution(), kMin + 999999999);
  ResultSnapshot huge = snapshot(1, kMax, kMax, kMax, kMax);
  huge.txHeaderBytes = kMax;
  ResultObject result;
  result.snapshots = {huge, huge};
  c->processResults(result);
  // One session started per snapshot, so two in total.
  EXPECT_EQ(valueOf(c->cumulativeSnapshot(), 1000), 2);
  // Field 210 adds kMax from both snapshots, which wraps to -2, just as kMax + 1 wraps to kMin.
  EXPECT_EQ(valueOf(c->cumulativeSnapshot(), 210), -2);
}
