#pragma once

#include "Applications/HTTP/HTTPMultiSnapshotClock.h"

#include <Calverin/Stack/TCPOptions.h>
#include <Calverin/Stack/TCPServerSocket.h>
#include <Calverin/Stack/TCPSessionListener.h>
#include <Calverin/Stack/TCPSocketListener.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Calverin {
namespace Stack {

class HTTPMultiSession;

enum class HTTPMultiServerStatus : std::int32_t { Stopped = 0, Running = 1 };

struct HTTPMultiServerParams {
  std::chrono::seconds mDeadRequestTimeout{90};
  // The listening port is its local port, the snapshot interval its interval.
  TCPOptions mTCPOptions;
};

// Answers multi-flow HTTP clients on one listening port: every accepted connection gets a
// server-role HTTPMultiSession; connections and traffic are counted into aligned snapshot
// intervals; quiet sessions are aborted. Stack thread, except the External forms and
// getStatus. Owned by a shared pointer; stopped before it is destroyed.
class HTTPMultiServer : public TCPServerSocket,
                        public std::enable_shared_from_this<HTTPMultiServer>,
                        public TCPSocketListener,
                        public TCPSessionListener {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  class Listener {
   public:
    virtual void onInitialSnapshotCreated(Internal, const HTTPMultiSnapshot& snapshot) = 0;
    virtual void onSnapshotCompleted(Internal, const HTTPMultiSnapshot& snapshot) = 0;

   protected:
    ~Listener() = default;
  };

  HTTPMultiServer(Internal, TCPProtocol& protocol);
  HTTPMultiServer(External, TCPProtocol& protocol);
  ~HTTPMultiServer();

  void setListener(Internal, Listener* listener) { mListener = listener; }
  // The most empty intervals reported after a quiet stretch (the listener's history room).
  void setEmptySnapshotLimit(Internal, std::size_t limit) { mClock.setEmptyLimit(limit); }

  // TCPPortNumberAlreadyUsed when the port is taken.
  void start(Internal, const HTTPMultiServerParams& params);
  void start(External, const HTTPMultiServerParams& params);
  void stop(Internal);
  void stop(External);
  HTTPMultiServerStatus getStatus() const { return mState.load(); }
  std::size_t getSessionCount(Internal) const { return mSessions.size(); }
  void triggerSnapshotCreation(Internal, std::chrono::system_clock::time_point t);

  void onSessionCreated(Internal, std::shared_ptr<TCPSession> session, const TCPDecoder& syn) override;
  void onSocketWrite(Internal, TCPSocketImpl&, const std::uint8_t*, std::size_t bytes, TimePoint time) override;
  void onSocketRead(Internal, TCPSocketImpl&, const std::uint8_t*, std::size_t bytes, TimePoint time) override;
  void onStateChanged(Internal, TCPSession& session, TCPConnectionState oldState,
                      TCPConnectionState newState) override;
  void onConnectionResetByPeer(Internal, TCPSession& session) override;
  void onConnectionAborted(Internal, TCPSession& session) override;
  void onSegmentSent(Internal, TCPSession&, std::uint32_t bytes, bool retransmission, TimePoint time) override;
  void onSegmentReceived(Internal, TCPSession&, std::uint32_t bytes, TimePoint time) override;
  void onRoundTripTimeUpdated(Internal, TCPSession&, std::chrono::nanoseconds roundTripTime, TimePoint time) override;

 private:
  HTTPMultiSnapshot& snapshot(Internal, TimePoint t);
  void closeInterval(Internal, HTTPMultiSnapshot& snapshot, std::int64_t t);
  void removeSession(Internal, TCPSession& session);
  void checkDeadSessions(Internal);

  std::atomic<HTTPMultiServerStatus> mState{HTTPMultiServerStatus::Stopped};
  std::unordered_map<TCPSession*, std::shared_ptr<HTTPMultiSession>> mSessions;
  std::vector<HTTPMultiSession*> mDeadSessions;
  HTTPMultiSnapshotClock mClock;
  HTTPMultiServerParams mParams;
  Listener* mListener = nullptr;
  // Bumped by every start, so that the check loop of an earlier run ends.
  std::uint64_t mRun = 0;
};

}  // namespace Stack
}  // namespace Calverin
