/*
 * Drives the HTTP client and server controllers, and the bare client and server engines beneath
 * them, over two virtual IPv4 hosts. The fixture builds the hosts and hands out their port
 * controllers; each test then creates controllers on those ports. Engine work has to run on the
 * protocol stack's scheduler, so the tests wrap it in do_dispatch with an Internal token and block
 * on get(). Runs are observed by polling the client's request status, then reading byte and
 * latency counters through session info controllers on both sides.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/HTTPClientController.h>
#include <Calverin/Controllers/HTTPPageRequestSchedule.h>
#include <Calverin/Controllers/HTTPServerController.h>
#include <Calverin/Controllers/HTTPSessionInfoController.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/HTTPClient.h>
#include <Calverin/Stack/HTTPServer.h>
#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPProtocol.h>

#include <PortsFixture.h>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace Calverin;
using namespace Calverin::Testing;
using Communication::HTTP::RequestStatus;
namespace Info = Communication::HTTP::SessionInfo;

namespace {

// An HTTP client host (10.0.0.1 on virtual0) and an HTTP server host (10.0.0.2 on virtual1).
class HTTPControllerTest : public PortsFixture {
 protected:
  HTTPControllerTest() : PortsFixture("http") {}

  // Each test calls this before creating controllers; the client port lives on virtual0 and the
  // server port on virtual1.
  void makeHosts() {
    mClientPort = &makeIPv4Host("virtual0", "a", "10.0.0.1").getFlowvanePortController();
    mServerPort = &makeIPv4Host("virtual1", "b", "10.0.0.2").getFlowvanePortController();
  }

  // Polls every 10 ms for up to 3000 rounds, about 30 seconds, and stops early once the status
  // matches; the assertion then reports the last status seen.
  static void AwaitStatus(const HTTPClientController& c, RequestStatus wanted) {
    for (int i = 0; i < 3000 && c.getRequestStatus() != wanted; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(c.getRequestStatus(), wanted);
  }

  // Pairs the parallel mKeys and mValues arrays by index into a map, so counters can be looked up
  // by key whatever order they come in.
  static std::map<int, long> Map(const Info::Counters& counters) {
    std::map<int, long> out;
    for (std::size_t i = 0; i < counters.mKeys.size(); ++i) out[counters.mKeys[i]] = counters.mValues[i];
    return out;
  }

  FlowvanePortController* mClientPort = nullptr;
  FlowvanePortController* mServerPort = nullptr;
};

}  // namespace

TEST_F(HTTPControllerTest, URIsSplitIntoAddressPortAndPage) {
  makeHosts();
  HTTPClientController& c = HTTPClientController::Create(*mClientPort);
  struct Case {
    const char* uri;
    const char* address;
    int port;
    const char* page;
  };
  // A missing scheme is accepted and a missing port falls back to 80. An IPv6 address sits in
  // brackets, so a colon after the closing bracket, as in "/a:b", stays part of the page.
  const Case cases[] = {{"http://10.0.0.1:8080/index.html?x=1", "10.0.0.1", 8080, "/index.html?x=1"},
                        {"10.0.0.1/a", "10.0.0.1", 80, "/a"},
                        {"http://[2001:db8::1]:81/a", "2001:db8::1", 81, "/a"},
                        {"http://[2001:db8::1]/a:b", "2001:db8::1", 80, "/a:b"}};
  for (const Case& k : cases) {
    c.setRequestURI(k.uri);
    EXPECT_EQ(c.getRemoteAddress(), IPAddress(k.address).toString()) << k.uri;
    EXPECT_EQ(c.getRemotePort(), k.port) << k.uri;
    EXPECT_EQ(c.getRequestPage(), k.page) << k.uri;
    EXPECT_EQ(c.getRequestURI(), k.uri);
  }
  // An unreachable address is rejected, yet the following check shows the address is stored before
  // the exception is thrown.
  EXPECT_THROW(c.setRequestURI("http://10.0.0.3"), Communication::InvalidConfig);
  EXPECT_EQ(c.getRemoteAddress(), "10.0.0.3");
  // An empty, out-of-range or negative port fails in the numeric conversion, not in the
  // controller's own checks.
  EXPECT_THROW(c.setRequestURI("http://10.0.0.1:/a"), boost::bad_lexical_cast);
  EXPECT_THROW(c.setRequestURI("http://10.0.0.1:70000/a"), boost::bad_lexical_cast);
  EXPECT_THROW(c.setRequestURI("http://10.0.0.1:-1/a"), boost::bad_lexical_cast);
  EXPECT_THROW(c.setRequestURI("http://"), std::out_of_range);
  EXPECT_THROW(c.setRequestURI(""), Communication::InvalidConfig);
}

TEST_F(HTTPControllerTest, PagesFollowTheRequestKind) {
  makeHosts();
  HTTPClientController& c = HTTPClientController::Create(*mClientPort);
  // Generated pages begin with the client's server-side id.
  const std::string prefix = "/" + c.getServerClientId() + "/";
  c.setRequestDuration(1000000000);
  // A duration-based request puts only the nanosecond query in the page.
  EXPECT_EQ(c.getRequestPage(), prefix + "?ns=1000000000");
  c.setRequestSize(1000);
  c.setRateLimit(10);
  EXPECT_EQ(c.getRequestPage(), prefix + "1000?rate=10");
  // A size of 499 is refused, and the page built from the earlier size of 1000 stays as it was.
  EXPECT_THROW(c.setRequestSize(499), Communication::InvalidRequestSize);
  EXPECT_EQ(c.getRequestPage(), prefix + "1000?rate=10");
  // Changing the rate after a URI was set clears the URI, so the page falls back to a generated
  // one that carries only the rate.
  c.setRequestURI("http://10.0.0.2/x");
  c.setRateLimit(5);
  EXPECT_EQ(c.getRequestURI(), "");
  EXPECT_EQ(c.getRequestPage(), prefix + "rate=5");

  // A start type outside the named values is still accepted while configuring.
  c.setRequestStartType(static_cast<Communication::HTTP::RequestStartType>(7));
  HTTPPageRequestSchedule& s = c.createPageRequestSchedule();
  // A second call returns the schedule created by the first one.
  EXPECT_EQ(&c.createPageRequestSchedule(), &s);
  // No session exists before a request has run, so the session and its info controller are both
  // unavailable.
  EXPECT_THROW(c.getHTTPSession(), Communication::SessionUnavailable);
  EXPECT_THROW(HTTPSessionInfoController::Create(c), Communication::SessionUnavailable);
  // Stopping a request that never started leaves the controller in Configuration.
  c.stopRequest();
  EXPECT_EQ(c.getRequestStatus(), RequestStatus::Configuration);
}

TEST_F(HTTPControllerTest, PutIsCountedByteExactOnBothSides) {
  makeHosts();
  HTTPServerController& server = HTTPServerController::Create(*mServerPort);
  server.setPort(8080);
  server.start();
  HTTPClientController& client = HTTPClientController::Create(*mClientPort);
  client.setRemoteAddress("10.0.0.2");
  client.setRemotePort(8080);
  client.setMethod("PUT");
  // For a PUT the size covers the whole request: header bytes plus payload bytes add up to 200000.
  client.setRequestSize(200000);
  client.startRequest();
  AwaitStatus(client, RequestStatus::Finished);
  // After a run has finished it cannot be started again, and settings stay locked.
  EXPECT_THROW(client.startRequest(), Communication::HTTPRestartNotAllowed);
  EXPECT_THROW(client.setHistoryBufferLength(3), Communication::ConfigAttemptedDuringRun);

  HTTPSessionInfoController& ci = HTTPSessionInfoController::Create(client);
  EXPECT_EQ(ci.getMethod(), "PUT");
  const auto c = Map(ci.getCumulativeSnapshot().mCounters);
  EXPECT_EQ(c.at(Info::TxHeaderBytes) + c.at(Info::TxPayloadBytes), 200000);
  // 63 is the length of HTTPSession::AnswerHeader, which the format tests check; the client
  // receives only that answer.
  EXPECT_EQ(c.at(Info::RxHeaderBytes), 63);
  // The client receives no timestamped body, so it records no latency samples.
  EXPECT_EQ(c.at(Info::LatencyCount), 0);

  ASSERT_EQ(server.getClientIdentifiers(), std::vector<std::string>{client.getServerClientId()});
  HTTPSessionInfoController& si = HTTPSessionInfoController::Create(server, client.getServerClientId());
  const auto s = Map(si.getCumulativeSnapshot().mCounters);
  // The server's received counts mirror the client's sent counts byte for byte.
  EXPECT_EQ(s.at(Info::RxHeaderBytes), c.at(Info::TxHeaderBytes));
  EXPECT_EQ(s.at(Info::RxPayloadBytes), c.at(Info::TxPayloadBytes));
  EXPECT_EQ(s.at(Info::TxHeaderBytes), 63);
  // One timestamp opens every element pair of 5018 bytes; the last counts once its 13 bytes are in.
  const long body = c.at(Info::TxPayloadBytes);
  // Example: a body of 10049 bytes holds two full pairs (10036 bytes) and a remainder of 13, so 2
  // + 1 = 3 samples are expected.
  EXPECT_EQ(s.at(Info::LatencyCount), body / 5018 + (body % 5018 >= 13 ? 1 : 0));
  EXPECT_GT(s.at(Info::LatencyMaximum), 0);
  EXPECT_EQ(si.getRequestStatus(), RequestStatus::Finished);
  // Destroying the server-side info controller also drops that client id from the server's list.
  si.destroy();
  EXPECT_TRUE(server.getClientIdentifiers().empty());
  server.stop();
  EXPECT_EQ(server.getStatus(), 1);
}

TEST_F(HTTPControllerTest, EngineStartsOnceAndStopsAPendingConnect) {
  makeHosts();
  Stack::ProtocolStack& stack = mClientPort->getProtocolStack();
  // The client controller enters the port's TCP layer.
  HTTPClientController::Create(*mClientPort);
  // Looking up the TCP layer has to run on the scheduler, so the lookup is dispatched and the test
  // blocks on its result.
  Stack::TCPProtocol* tcp = stack.getScheduler()
                                .do_dispatch([&](Stack::Internal in) { return stack.findProtocol<Stack::TCPProtocol>(in); })
                                .get();
  ASSERT_NE(tcp, nullptr);
  // The stopped connect ends when the resolution of an address nobody has gives up: requests
  // 300 ms apart instead of the default second make that three seconds instead of ten.
  stack.getScheduler()
      .do_dispatch([&](Stack::Internal in) {
        stack.findProtocol<Stack::ARPProtocol>(in)->setRetryInterval(in, std::chrono::milliseconds(300));
      })
      .get();
  // A bare engine on the same TCP layer; stopping it before any start only leaves it Idle.
  Stack::HTTPClient engine(*tcp);
  engine.stop(Stack::External());
  EXPECT_EQ(engine.getState(), Stack::HTTPClient::State::Idle);
  // The completion callback stores either nullptr or the exception from the session future, so the
  // test thread can inspect it later.
  std::promise<std::exception_ptr> outcome;
  Stack::HTTPRequestParams params;
  params.requestValue = 1000;
  // Nobody answers at 10.0.0.9: the connect waits for address resolution when stopped.
  stack.getScheduler()
      .do_dispatch([&](Stack::Internal in) {
        engine.start(in, IPAddress("10.0.0.9"), 80, params, Stack::TCPOptions(),
                     [&](Stack::Internal, std::future<std::shared_ptr<Stack::HTTPSession>> f) {
                       try {
                         f.get();
                         outcome.set_value(nullptr);
                       } catch (...) {
                         outcome.set_value(std::current_exception());
                       }
                     });
        // A second start is dropped without a completion.
        engine.start(in, IPAddress("10.0.0.9"), 80, params, Stack::TCPOptions(),
                     [](Stack::Internal, std::future<std::shared_ptr<Stack::HTTPSession>>) { FAIL(); });
      })
      .get();
  // With no answer to address resolution, the connection stays in SYN_SENT.
  EXPECT_EQ(engine.getConnectionState(), Stack::TCPConnectionState::SYN_SENT);
  // Starting from outside the scheduler while a connect is pending throws instead of being
  // dropped.
  EXPECT_THROW(engine.start(Stack::External(), IPAddress("10.0.0.9"), 80, params, Stack::TCPOptions()),
               std::logic_error);
  engine.stop(Stack::External());
  std::future<std::exception_ptr> f = outcome.get_future();
  // The completion must arrive within 30 seconds; with the 300 ms retry interval it is expected
  // after about three.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The pending connect ends with TCPConnectionAborted, and the engine then holds no session.
  EXPECT_THROW(std::rethrow_exception(f.get()), Stack::TCPConnectionAborted);
  EXPECT_EQ(engine.getState(), Stack::HTTPClient::State::Stopped);
  EXPECT_EQ(engine.getConnectionState(), Stack::TCPConnectionState::CLOSED);
  EXPECT_FALSE(engine.getHTTPRequestSession());
}

TEST_F(HTTPControllerTest, ServerLetsGoOfSessionsWhoseConnectionEnded) {
  makeHosts();
  // The server controller enters the TCP layer of the server host; a bare engine listens beside it.
  HTTPServerController::Create(*mServerPort);
  Stack::ProtocolStack& stack = mServerPort->getProtocolStack();
  std::unique_ptr<Stack::HTTPServer> engine;
  Stack::TCPOptions options;
  options.mLocalPort = 8081;
  stack.getScheduler()
      .do_dispatch([&](Stack::Internal in) {
        // The engine is created and destroyed on the scheduler; its start listens on port 8081.
        engine = std::make_unique<Stack::HTTPServer>(in, *stack.findProtocol<Stack::TCPProtocol>(in));
        engine->start(in, options);
      })
      .get();
  // Reads the engine's session count on the scheduler and returns it to the test thread.
  auto count = [&] {
    return stack.getScheduler().do_dispatch([&](Stack::Internal in) { return engine->getSessionCount(in); }).get();
  };
  // Three requests in a row; after each one the count stays at 1, so sessions from finished
  // connections are released.
  for (int round = 0; round < 3; ++round) {
    HTTPClientController& client = HTTPClientController::Create(*mClientPort);
    client.setRemoteAddress("10.0.0.2");
    client.setRemotePort(8081);
    client.setRequestSize(100000);
    client.startRequest();
    AwaitStatus(client, RequestStatus::Finished);
    // Only the newest session, whose connection may still linger, is held.
    EXPECT_EQ(count(), 1u) << round;
  }
  stack.getScheduler()
      .do_dispatch([&](Stack::Internal in) {
        engine->stop(in);
        engine.reset();
      })
      .get();
}
