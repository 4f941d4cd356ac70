/*
 * Tests FlushFunctionSyslog against a daemon socket the test binds itself. It checks the record
 * format, reconnecting after the socket is replaced, dropping records while nothing listens,
 * copies sharing one connection across threads, and zero-byte framing on a stream socket. Each
 * record is matched with a regex covering priority, timestamp, identity and process id.
 */
#include <Calverin/Logging/FlushFunctionSyslog.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Calverin::Logging;

namespace {

// A syslog daemon's socket at a path of the test's own.
class Daemon {
 public:
  // Any file left at the path is unlinked first, since bind fails on an existing path. The
  // value-initialised address keeps sun_path zero-terminated even when strncpy truncates.
  explicit Daemon(const std::string& path, int type = SOCK_DGRAM) : mPath(path) {
    mSocket = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    EXPECT_EQ(0, ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address)) << std::strerror(errno);
    // A stream socket must also listen before the sink's connect can succeed.
    if (type == SOCK_STREAM) EXPECT_EQ(0, ::listen(mSocket, 4));
  }
  ~Daemon() {
    ::close(mSocket);
    ::unlink(mPath.c_str());
  }

  // The next datagram, or "" when none comes within the time-out.
  std::string receive(int timeoutMs = 5000) {
    pollfd ready{mSocket, POLLIN, 0};
    // poll returns 0 on time-out and -1 on error, and both give the empty string, as does a failed
    // or empty recv.
    if (::poll(&ready, 1, timeoutMs) != 1) return "";
    char buffer[4096];
    const ssize_t n = ::recv(mSocket, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  int socket() const { return mSocket; }

 private:
  std::string mPath;
  int mSocket;
};

std::string Folder() {
  // mkdtemp replaces the X characters in place, so the template must be a writable array.
  char folder[] = "/tmp/fv-syslog-XXXXXX";
  return ::mkdtemp(folder);
}

// A record as the C library's syslog formats it, for this process.
std::regex Record(int priority, const std::string& body) {
  // The day of month is space-padded, hence the [ 0-9] before its second digit.
  return std::regex("<" + std::to_string(priority) + ">[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} fvtest\\[" +
                    std::to_string(::getpid()) + "\\]: " + body);
}

}  // namespace

TEST(FlushFunctionSyslog, RecordsReachTheDaemonAndSurviveItsRestart) {
  const std::string path = Folder() + "/log";
  auto daemon = std::make_unique<Daemon>(path);
  const FlushFunctionSyslog sink("fvtest", path);
  // Each priority is 8 more than FlushFunctionSyslog::Priority() for its level: 14 for INFO, 10
  // for CRITICAL, 12 for WARNING, 11 for ERROR, 15 for TRACE.
  sink(LogLine(INFO, "RPC: Port.GetCounters 3 us"));
  EXPECT_TRUE(std::regex_match(daemon->receive(), Record(14, "INFO: RPC: Port\\.GetCounters 3 us")));
  sink(LogLine(CRITICAL, "%s%n"));  // the text is never a format
  EXPECT_TRUE(std::regex_match(daemon->receive(), Record(10, "CRITICAL: %s%n")));

  // A restarted daemon listens on a new socket at the same path: the next record reopens.
  daemon.reset();
  // The old daemon's destructor closed and unlinked its socket, so this binds a different socket
  // at the same path.
  daemon = std::make_unique<Daemon>(path);
  sink(LogLine(WARNING, "after the restart"));
  EXPECT_TRUE(std::regex_match(daemon->receive(), Record(12, "WARNING: after the restart")));
}

TEST(FlushFunctionSyslog, WithoutADaemonRecordsAreDroppedUntilOneListens) {
  const std::string path = Folder() + "/log";
  // With 20 ms as the third argument, a record sent 60 ms after the daemon binds must arrive, and
  // the hundred earlier ones must be dropped without blocking.
  const FlushFunctionSyslog sink("fvtest", path, std::chrono::milliseconds(20));
  for (int i = 0; i < 100; ++i) sink(LogLine(ERROR, "nobody listens"));
  Daemon daemon(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  sink(LogLine(ERROR, "now somebody does"));
  EXPECT_TRUE(std::regex_match(daemon.receive(), Record(11, "ERROR: now somebody does")));
}

TEST(FlushFunctionSyslog, CopiesShareOneConnectionAndRecordsStayWhole) {
  const std::string path = Folder() + "/log";
  auto daemon = std::make_unique<Daemon>(path);
  const FlushFunctionSyslog sink("fvtest", path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy of the sink, and every datagram must still hold exactly
    // one whole record.
    threads.emplace_back([sink, t] {
      for (int i = 0; i < 50; ++i) sink(LogLine(INFO, "thread " + std::to_string(t) + " line " + std::to_string(i)));
    });
  }
  // Read while they write: the socket holds only a few datagrams before a writer waits.
  std::set<std::string> seen;
  // 200 is 4 threads times 50 lines, and the set catches a lost or duplicated record.
  for (int i = 0; i < 200; ++i) {
    const std::string record = daemon->receive();
    std::smatch match;
    EXPECT_TRUE(std::regex_match(record, match, Record(14, "INFO: (thread [0-3] line [0-9]+)"))) << record;
    // An empty record means the time-out ran out, so the loop stops instead of waiting five
    // seconds per missing record.
    if (record.empty()) break;
    seen.insert(match[1]);
  }
  daemon.reset();  // a writer still waiting gives up on a daemon that has gone
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(200u, seen.size());
}

TEST(FlushFunctionSyslog, AStreamDaemonGetsRecordsEndedByAZeroByte) {
  const std::string path = Folder() + "/log";
  Daemon daemon(path, SOCK_STREAM);
  const FlushFunctionSyslog sink("fvtest", path);
  sink(LogLine(INFO, "one"));
  sink(LogLine(TRACE, "two"));
  // Both records were sent before this accept; the listen backlog held the connection until now.
  const int connection = ::accept(daemon.socket(), nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::string received;
  char buffer[512];
  // A stream carries no boundaries, so reading continues until both records' terminating zero
  // bytes have arrived.
  while (std::count(received.begin(), received.end(), '\0') < 2) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(connection);
  const auto end = received.find('\0');
  EXPECT_TRUE(std::regex_match(received.substr(0, end), Record(14, "INFO: one")));
  // The second record starts after the first zero byte and ends before the final one, hence the
  // length size - end - 2.
  EXPECT_TRUE(std::regex_match(received.substr(end + 1, received.size() - end - 2), Record(15, "TRACE: two")));
}
