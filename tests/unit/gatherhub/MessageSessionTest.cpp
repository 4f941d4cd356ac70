/*
 * Runs the device-facing JSON server end to end over loopback TCP. A RunningServer starts a Server
 * on a spare port in a background thread. Peer objects connect as devices, send messages built by
 * framed and read back whatever the server writes. The first two tests call MessageSession's
 * static parseLength and frame directly. The rest check that only the first message on a
 * connection is answered, that later ones are still applied, and that bad framing, failing
 * messages, idle time and the connection limit close only the connection concerned. Each network
 * test builds a DeviceTestDaemon before the server and reads device state back through it.
 */
#include "DeviceTestDaemon.h"

#include "json_server/MessageSession.h"
#include "json_server/Server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace Calverin;
using Calverin::Json::MessageSession;
using Calverin::Json::Server;
using Calverin::Json::ServerLimits;
using Calverin::Testing::DeviceTestDaemon;
using Calverin::Testing::LogCapture;

namespace {

// Binding to port 0, which the zero-initialised address holds, lets the kernel choose a port.
// getsockname reads that port back and ntohs turns it from network to host order.
unsigned short freePort() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin6_port);
}

// A device server on its own thread, stopped and joined with the object.
class RunningServer {
 public:
  // The port is chosen before the thread starts, so port() is usable at once even though the
  // server may not be listening yet; Peer's connect retries cover that gap. The limits are set
  // before start runs on the other thread.
  explicit RunningServer(const ServerLimits& limits = ServerLimits()) : mPort(freePort()) {
    mServer.setLimits(limits);
    mThread = std::thread([this] { mServer.start(mPort); });
  }
  // stop comes first so that start can return on the server thread; joining first would wait on a
  // server still running.
  ~RunningServer() {
    mServer.stop();
    mThread.join();
  }
  unsigned short port() const { return mPort; }

 private:
  Server mServer;
  unsigned short mPort;
  // Assigned in the constructor body after mServer and mPort exist, so the lambda never sees an
  // unbuilt server or port.
  std::thread mThread;
};

// A device's side of one connection.
class Peer {
 public:
  // Retries up to 300 times, 10 ms apart (about 3 s), because the server thread may not have begun
  // listening. On giving up it records a non-fatal failure and leaves the test running.
  explicit Peer(unsigned short port) : mFd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "cannot connect";
  }
  ~Peer() { close(mFd); }
  // MSG_NOSIGNAL makes a write to a connection the server already closed return an error instead
  // of raising SIGPIPE. The assertion requires the whole buffer to go out in one call.
  void send(const std::string& bytes) { ASSERT_EQ(::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
  // Everything that arrives until `bytes` are there, the peer closes, or the time is up.
  std::string receive(std::size_t bytes = 1 << 20, int timeoutMs = 3000) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < bytes) {
      // The remaining time is recomputed on each pass, so several chunks together never wait
      // longer than timeoutMs.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{mFd, POLLIN, 0};
      // A poll timeout or error ends the read with what has arrived so far. The tests use this to
      // check silence: receive(1, 300) returns "" when nothing comes within 300 ms.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[65536];
      const ssize_t n = recv(mFd, chunk, sizeof chunk, 0);
      // Zero means the server closed the connection and a negative value means an error. Both set
      // mClosed, which stays set for the Peer's lifetime.
      if (n <= 0) {
        mClosed = true;
        break;
      }
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the daemon has closed the connection within the time.
  bool closedByServer(int timeoutMs = 3000) {
    // Reads and discards anything that arrives. A connection that stays open but silent returns
    // false once the time is up.
    receive(1 << 20, timeoutMs);
    return mClosed;
  }

 private:
  int mFd;
  bool mClosed = false;
};

// Builds the unpadded form: framed("{}") is "2#{}", whereas MessageSession::frame pads to
// "0002#{}".
std::string framed(const std::string& body) { return std::to_string(body.size()) + "#" + body; }

// Checks up to 300 times, 10 ms apart, then once more, giving effects applied on the server thread
// about 3 s to appear.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 300; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace

// With a limit of 1000, the cases show the parsing rules. Leading whitespace and zeros are skipped
// and trailing non-digits are ignored. No digits at all gives 0, and a sign is accepted, so "-0"
// is 0 but "-5" is -1. A value at the limit passes, while values above it or too large to hold
// give -1.
TEST(MessageSession, LengthPieces) {
  const std::size_t limit = 1000;
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"12", 12}, {"0012", 12}, {" 12", 12}, {"12abc", 12}, {"", 0}, {"abc", 0}, {"+7", 7}, {"-0", 0},
      {"-5", -1}, {"1001", -1}, {"1000", 1000}, {"99999999999999999999999", -1}, {"\t\n 3", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageSession::parseLength(c.first, limit), c.second) << c.first;
}

// The length is padded to at least four digits and widens past that: 9999 bytes give "9999#",
// 10000 give "10000#".
TEST(MessageSession, ReplyFrames) {
  EXPECT_EQ(MessageSession::frame(""), "0000#");
  EXPECT_EQ(MessageSession::frame("{}"), "0002#{}");
  EXPECT_EQ(MessageSession::frame(std::string(9999, 'x')).substr(0, 5), "9999#");
  EXPECT_EQ(MessageSession::frame(std::string(10000, 'x')).substr(0, 6), "10000#");
}

TEST(MessageSession, OneReplyPerConnectionAndFollowUpsApplied) {
  DeviceTestDaemon daemon;
  RunningServer server;
  Peer peer(server.port());
  // Length piece and body in several segments.
  const std::string heartbeat = R"({"uuid":"d","heartbeatcount":5})";
  // The body is 31 bytes, so the message is "31#" plus the body, 34 bytes. The three sends carry
  // "3", then "1#{\"uui", then the rest, so the length piece itself is split. The 20 ms pauses
  // make separate segments likely.
  const std::string message = framed(heartbeat);
  peer.send(message.substr(0, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peer.send(message.substr(1, 6));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peer.send(message.substr(7));
  // The reply body is 31 bytes, so the whole reply is 36 bytes, which is exactly what receive
  // waits for.
  const std::string expected = "0031#{\"command\":\"get\",\"localtime\":0}";
  EXPECT_EQ(peer.receive(expected.size()), expected);

  // Two follow-ups in one segment: both applied, neither answered.
  peer.send(framed(R"({"batterylevel":41})") + framed(R"({"batterylevel":42,"localtime":5})"));
  EXPECT_EQ(peer.receive(1, 300), "");
  auto device = daemon->getOrCreateDevice("d");
  // Both messages carry batterylevel, and ending at 42 requires the second to be applied after the
  // first.
  EXPECT_TRUE(eventually([&] { return device->deviceInfo().batteryLevel == 42; }));
}

TEST(MessageSession, BytesAfterTheFirstMessageWaitForTheReply) {
  DeviceTestDaemon daemon;
  RunningServer server;
  Peer peer(server.port());
  // The second message is a follow-up, with a NUL and garbage after its JSON.
  std::string second = std::string(R"({"batterylevel":7})") + '\0' + "garbage";
  peer.send(framed(R"({"uuid":"p","heartbeatcount":16})") + framed(second));
  const std::string expected = "0050#{\"command\":\"get\",\"batterylevel\":0,\"networkinfo\":0}";
  EXPECT_EQ(peer.receive(expected.size()), expected);
  auto device = daemon->getOrCreateDevice("p");
  EXPECT_TRUE(eventually([&] { return device->deviceInfo().batteryLevel == 7; }));
  // The follow-up, although it arrived in the same write as the first message, produces no second
  // reply.
  EXPECT_EQ(peer.receive(1, 200), "");
}

TEST(MessageSession, EmptyLengthPieceIsAnEmptyMessageAndStillAnswered) {
  DeviceTestDaemon daemon;
  RunningServer server;
  Peer peer(server.port());
  // The empty length piece parses as 0 (see LengthPieces), giving a zero-length message. Its
  // 22-byte reply is "0017#" plus a 17-byte body.
  peer.send("#");
  EXPECT_EQ(peer.receive(22), "0017#{\"command\":\"nop\"}");
}

TEST(MessageSession, BadFramingClosesOnlyThatConnection) {
  DeviceTestDaemon daemon;
  LogCapture log(Logging::WARNING);
  // The fields read as idle limit, connection limit and largest message length, matching the later
  // tests: 300 ms idle, 2 connections, and here "1001#" above the 1000 bound.
  RunningServer server(ServerLimits{std::chrono::milliseconds(60000), 100, 1000});
  const std::vector<std::string> bad = {
      std::string(40, '7'),              // no "#" in sight
      std::string(40, ' ') + "5#{}",     // a length piece too long
      "-5#{}",                           // negative
      "1001#",                           // above the bound
  };
  // Each bad input uses its own connection. The good peer at the end shows the server keeps
  // serving after all four were closed.
  for (const auto& bytes : bad) {
    Peer peer(server.port());
    peer.send(bytes);
    EXPECT_TRUE(peer.closedByServer()) << bytes;
  }
  EXPECT_TRUE(log.containsSubstring("refusing the announced length -5"));
  Peer good(server.port());
  good.send(framed("{}"));
  EXPECT_EQ(good.receive(22), "0017#{\"command\":\"nop\"}");
}

TEST(MessageSession, AFailingMessageEndsOnlyItsContact) {
  DeviceTestDaemon daemon;
  LogCapture log(Logging::ERROR);
  RunningServer server;
  {
    Peer peer(server.port());
    peer.send(framed(R"({"uuid":"x","logfile":[{"colour":"red"}]})"));
    EXPECT_TRUE(peer.closedByServer());
  }
  // Polled, because the log line may be written on the server thread after the peer has seen the
  // close.
  EXPECT_TRUE(eventually([&] { return log.containsSubstring("failed to handle a device message"); }));
  Peer peer(server.port());
  peer.send(framed(R"({"uuid":"y","heartbeatcount":1})"));
  EXPECT_EQ(peer.receive(36), "0031#{\"command\":\"get\",\"localtime\":0}");
}

TEST(MessageSession, IdleConnectionsAreClosed) {
  DeviceTestDaemon daemon;
  RunningServer server(ServerLimits{std::chrono::milliseconds(300), 100, 1 << 20});
  Peer quiet(server.port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(quiet.closedByServer(5000));
  // Closing must not come noticeably before the 300 ms bound; 250 ms leaves 50 ms of timing slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

  // Traffic keeps a connection open past the bound.
  Peer talking(server.port());
  talking.send(framed(R"({"uuid":"t"})"));
  // Drains the reply to the first message, so the later checks see only new bytes.
  talking.receive(36);
  // Four follow-ups 150 ms apart keep the connection busy for about 600 ms, twice the idle bound.
  // It stays open only if each message restarts the idle time.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    talking.send(framed(R"({"batterylevel":3})"));
  }
  EXPECT_EQ(talking.receive(1, 50), "");
  EXPECT_FALSE(talking.closedByServer(50));
}

TEST(MessageSession, ConnectionsBeyondTheLimitAreClosed) {
  DeviceTestDaemon daemon;
  RunningServer server(ServerLimits{std::chrono::milliseconds(60000), 2, 1 << 20});
  auto first = std::make_unique<Peer>(server.port());
  Peer second(server.port());
  // Gives the server time to accept both peers before the third arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    Peer third(server.port());
    EXPECT_TRUE(third.closedByServer());
  }
  // The Peer destructor closes the first socket, freeing a slot.
  first.reset();
  // Once one has gone, a new connection is served.
  EXPECT_TRUE(eventually([&] {
    Peer next(server.port());
    next.send(framed("{}"));
    return next.receive(22, 500) == "0017#{\"command\":\"nop\"}";
  }));
}
