/*
 * Tests the JSON server's lifecycle with raw POSIX sockets. One helper gets a port from the
 * kernel, and a plain IPv4 client checks whether anything is listening on it. The server counts as
 * running from construction until stop, and a second stop changes nothing. A taken port makes
 * start fail with a bind error. Calling stop from another thread makes a blocking start return and
 * closes its listener.
 */
#include "json_server/Server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>

#include <chrono>
#include <string>
#include <thread>

using Calverin::Json::Server;

namespace {

// An IPv6 dual-stack socket bound to a free loopback-reachable port, listening or not.
class BoundSocket {
 public:
  // With IPV6_V6ONLY off, the socket holds the port for IPv4 as well, so a listening BoundSocket
  // blocks the server on either family. Binding port 0 lets the kernel choose a port, which
  // getsockname then reads back into mPort.
  explicit BoundSocket(bool listening) : mFd(socket(AF_INET6, SOCK_STREAM, 0)) {
    int off = 0;
    setsockopt(mFd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin6_port);
    if (listening) listen(mFd, 1);
  }
  ~BoundSocket() { close(mFd); }
  unsigned short port() const { return mPort; }

 private:
  int mFd;
  unsigned short mPort = 0;
};

// The temporary socket is closed when this expression ends. The port is free again, but nothing
// reserves it until the server binds.
unsigned short freePort() { return BoundSocket(false).port(); }

bool connectIPv4(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

TEST(JsonServer, RunningUntilStopped) {
  Server server;
  EXPECT_TRUE(server.is_running());
  server.stop();
  EXPECT_FALSE(server.is_running());
  server.stop();
  EXPECT_FALSE(server.is_running());
  // A stopped server returns from start at once; the daemon's join cannot hang.
  server.start(freePort());
}

TEST(JsonServer, PortInUseFailsWithBind) {
  BoundSocket taken(true);
  Server server;
  try {
    server.start(taken.port());
    FAIL() << "started";
  } catch (const boost::system::system_error& e) {
    // rfind with position 0 tests for a prefix, so the error text must begin with "bind".
    EXPECT_EQ(std::string(e.what()).rfind("bind", 0), 0u) << e.what();
  }
}

TEST(JsonServer, AcceptsIPv4PeersAndStopsFromAnotherThread) {
  Server server;
  const unsigned short port = freePort();
  std::thread loop([&] { server.start(port); });
  bool connected = false;
  // The thread may not be listening yet, so the client tries up to 200 times, 10 ms apart, about
  // two seconds in all.
  for (int attempt = 0; attempt < 200 && !connected; ++attempt) {
    connected = connectIPv4(port);
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(connected);
  EXPECT_TRUE(server.is_running());
  server.stop();
  loop.join();
  EXPECT_FALSE(server.is_running());
  EXPECT_FALSE(connectIPv4(port));  // the listening socket is closed once start returns
}
