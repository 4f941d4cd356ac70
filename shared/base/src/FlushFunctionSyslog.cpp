#include <Calverin/Logging/FlushFunctionSyslog.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

namespace Calverin {
namespace Logging {

// The socket to the syslog daemon, shared by every copy of one writer.
class FlushFunctionSyslog::Connection {
 public:
  Connection(std::string path, std::chrono::milliseconds retryInterval)
      : mPath(std::move(path)), mRetryInterval(retryInterval) {}
  ~Connection() { close(); }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void send(const std::string& identity, int priority, const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mSocket < 0 && !open()) return;
    if (transmit(record(identity, priority, text))) return;
    // The daemon went away or was restarted: a fresh connection gets this record.
    close();
    if (open() && transmit(record(identity, priority, text))) return;
    close();
    mNextAttempt = std::chrono::steady_clock::now() + mRetryInterval;
  }

 private:
  // "<PRI>Mmm dd hh:mm:ss identity[pid]: text", as the C library's syslog writes it.
  std::string record(const std::string& identity, int priority, const std::string& text) const {
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
    std::string out = "<" + std::to_string(LOG_USER | priority) + ">" + stamp + " " + identity + "[" +
                      std::to_string(mProcess) + "]: ";
    out += text;
    return out;
  }

  bool open() {
    if (std::chrono::steady_clock::now() < mNextAttempt) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (mPath.size() >= sizeof address.sun_path) return fail();
    std::memcpy(address.sun_path, mPath.data(), mPath.size());
    // Datagrams as the C library sends them; a daemon that listens on a stream socket
    // takes records ended by a zero byte.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
      mSocket = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
      if (mSocket < 0) return fail();
      if (::connect(mSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        mStream = type == SOCK_STREAM;
        mProcess = ::getpid();
        return true;
      }
      const int error = errno;
      close();
      if (error != EPROTOTYPE) break;
    }
    return fail();
  }

  bool fail() {
    close();
    mNextAttempt = std::chrono::steady_clock::now() + mRetryInterval;
    return false;
  }

  bool transmit(const std::string& data) {
    const std::size_t length = data.size() + (mStream ? 1 : 0);  // the zero byte ends a stream record
    return ::send(mSocket, data.c_str(), length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }

  void close() {
    if (mSocket >= 0) ::close(mSocket);
    mSocket = -1;
  }

  std::mutex mMutex;
  const std::string mPath;
  const std::chrono::milliseconds mRetryInterval;
  int mSocket = -1;
  bool mStream = false;
  pid_t mProcess = 0;
  std::chrono::steady_clock::time_point mNextAttempt{};
};

FlushFunctionSyslog::FlushFunctionSyslog(std::string identity, std::string socketPath,
                                         std::chrono::milliseconds retryInterval)
    : mIdentity(std::move(identity)),
      mConnection(std::make_shared<Connection>(std::move(socketPath), retryInterval)) {}

int FlushFunctionSyslog::Priority(LogLevel level) {
  switch (level) {
    case INFO: return LOG_INFO;
    case WARNING: return LOG_WARNING;
    case ERROR: return LOG_ERR;
    case CRITICAL: return LOG_CRIT;
    default: return LOG_DEBUG;
  }
}

void FlushFunctionSyslog::operator()(const LogLine& line) const {
  mConnection->send(mIdentity, Priority(line.first), std::string(ToString(line.first)) + ": " + line.second);
}

}  // namespace Logging
}  // namespace Calverin
