#pragma once

#include <Calverin/Stack/HTTPSupport.h>
#include <Calverin/Stack/TCPServerSocket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace Calverin {
namespace Stack {

class HTTPSession;

// The server side of the HTTP test traffic on one port: a listening socket that turns
// every accepted connection into a server-role HTTPSession, keeps it while its connection
// lives, and tells its owner of each new one. Stack thread, except the External forms and
// setNotifySessionCreated (only while stopped). Must be stopped before it is destroyed.
class HTTPServer : public TCPServerSocket {
 public:
  enum class State : std::int32_t { Stopped = 0, Running = 1 };
  using SessionCreated = std::function<void(Internal, HTTPSession&, const HTTPDecoder&)>;

  HTTPServer(Internal, TCPProtocol& protocol);
  HTTPServer(External, TCPProtocol& protocol);
  ~HTTPServer();

  // Throws TCPPortNumberAlreadyUsed (also on a second start); a start with another port
  // while running first gives up the port it holds.
  void start(Internal, const TCPOptions& options);
  void start(External, const TCPOptions& options);
  void stop(Internal);
  void stop(External);

  void setSnapshotIntervalDuration(Internal, std::chrono::nanoseconds d) { mSnapshotIntervalDuration = d; }
  std::chrono::nanoseconds getSnapshotIntervalDuration(Internal) const { return mSnapshotIntervalDuration; }
  void setSnapshotHistoryLength(Internal, long n) { mSnapshotHistoryLength = n; }
  long getSnapshotHistoryLength(Internal) const { return mSnapshotHistoryLength; }
  void setNotifySessionCreated(const SessionCreated& callback) { mNotifySessionCreated = callback; }

  void removeSession(Internal, std::shared_ptr<HTTPSession> session);
  void onSessionCreated(Internal, std::shared_ptr<TCPSession> tcp, const TCPDecoder& segment) override;

  State getState() const { return mState; }
  std::size_t getSessionCount(Internal) const { return mSessions.size(); }

 private:
  // Sessions whose connection has ended are let go, so that looping peers do not pile up.
  void dropEndedSessions(Internal);
  // Sweeps when the sessions are few, else when they have doubled since the last sweep: a
  // flood of SYNs then costs the same work for each.
  static constexpr std::size_t SweepEachBelow = 64;
  std::size_t mSweepAt = 0;

  State mState = State::Stopped;
  std::set<std::shared_ptr<HTTPSession>> mSessions;
  SessionCreated mNotifySessionCreated;
  std::chrono::nanoseconds mSnapshotIntervalDuration = std::chrono::seconds(1);
  long mSnapshotHistoryLength = 6;
};

}  // namespace Stack
}  // namespace Calverin
