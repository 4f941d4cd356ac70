#pragma once

#include "Applications/HTTP/HTTPMultiRequestListener.h"
#include "Applications/HTTP/HTTPMultiSnapshotClock.h"

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/HTTPSupport.h>
#include <Calverin/Stack/TCPOptions.h>
#include <Calverin/Stack/TCPSocketListener.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Calverin {
namespace Stack {

class HTTPMultiRequest;
class HTTPMultiSession;
class TCPProtocol;

// Many HTTP flows from one port towards one server: keeps up to a number of flows open,
// opens new connections as earlier ones end, splits a total size and duration over the
// flows, stops at its connection, size or time limit, aborts quiet flows, and counts
// everything into aligned snapshot intervals. Stack thread, except the External forms.
class HTTPMultiClient : public HTTPMultiRequestListener,
                        public std::enable_shared_from_this<HTTPMultiClient>,
                        public TCPSocketListener {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  enum class State : std::int32_t { Configuration = 0, Running = 1, Finished = 2, Stopped = 3 };

  // Requests smaller than this make no sense: the header alone takes a good part of them.
  static constexpr std::int64_t MinimumRequestSize = 500;

  struct Params {
    std::uint32_t mMaximumConcurrentRequests = 1;
    std::uint32_t mMaximumConcurrentConnectionAttempts = 1;
    // 0: no limit.
    std::uint32_t mCumulativeConnectionLimit = 0;
    // Bytes per second of every flow; 0 unpaced.
    std::int64_t mSessionRateLimit = 0;
    std::pair<std::int32_t, std::int32_t> mLocalPortRange{4096, 65535};
    std::chrono::seconds mDeadRequestTimeout{90};
    // 0: none, for all four.
    std::chrono::nanoseconds mTotalDuration{0};
    std::chrono::nanoseconds mSessionDuration{0};
    std::int64_t mTotalSize = 0;
    std::int64_t mSessionSize = 0;
    HTTPMethod mMethod = HTTPMethod::GET;
    TCPOptions mTCPOptions;
  };

  class Listener {
   public:
    virtual void onInitialSnapshotCreated(Internal, const HTTPMultiSnapshot& snapshot) = 0;
    virtual void onSnapshotCompleted(Internal, const HTTPMultiSnapshot& snapshot) = 0;
    virtual void onStateChanged(Internal, State state) = 0;

   protected:
    ~Listener() = default;
  };

  explicit HTTPMultiClient(TCPProtocol& protocol);
  ~HTTPMultiClient();

  void setListener(Internal, Listener* listener) { mListener = listener; }
  // The most empty intervals reported after a quiet stretch (the listener's history room).
  void setEmptySnapshotLimit(Internal, std::size_t limit) { mClock.setEmptyLimit(limit); }

  // Only from Configuration: a client runs once.
  void start(Internal, const IPAddress& remote, unsigned short port, const Params& params);
  void start(External, const IPAddress& remote, unsigned short port, const Params& params);
  void stop(Internal);
  void stop(External);

  State getState(Internal) const { return mState; }
  bool isFinished(Internal) const { return mState == State::Finished || mState == State::Stopped; }
  std::size_t getOpenRequestCount(Internal) const { return mClients.size(); }
  // Closes the intervals that have ended by t.
  void triggerSnapshotCreation(Internal, std::chrono::system_clock::time_point t);

  void onStateChanged(Internal, std::shared_ptr<HTTPMultiRequest> request, TCPConnectionState oldState,
                      TCPConnectionState newState) override;
  void onConnectionResetByPeer(Internal, std::shared_ptr<HTTPMultiRequest> request) override;
  void onConnectionAborted(Internal, std::shared_ptr<HTTPMultiRequest> request) override;
  void onSegmentSent(Internal, unsigned int bytes, bool retransmission, TimePoint time) override;
  void onSegmentReceived(Internal, unsigned int bytes, TimePoint time) override;
  void onRoundTripTimeUpdated(Internal, std::chrono::nanoseconds roundTripTime, TimePoint time) override;
  void onSocketWrite(Internal, TCPSocketImpl&, const std::uint8_t*, std::size_t bytes, TimePoint time) override;
  void onSocketRead(Internal, TCPSocketImpl&, const std::uint8_t*, std::size_t bytes, TimePoint time) override;

 private:
  HTTPMultiSnapshot& snapshot(Internal, TimePoint t);
  void closeInterval(Internal, HTTPMultiSnapshot& snapshot, std::int64_t t);
  void setState(Internal, State state);
  void startSingleRequest(Internal, TimePoint now);
  bool limitReached(Internal, bool reached, const char* what, const std::string& progress);
  void onConnectionSucceeded(Internal, const std::shared_ptr<HTTPMultiRequest>& request,
                             const std::shared_ptr<HTTPMultiSession>& session);
  void onConnectionFailed(Internal, const std::shared_ptr<HTTPMultiRequest>& request, std::exception_ptr error);
  void cleanupRequest(Internal, const std::shared_ptr<HTTPMultiRequest>& request, bool giveBack);
  void checkDeadRequests(Internal);
  void stopImpl(Internal, State state, TimePoint now);

  TCPProtocol& mProtocol;
  TimePoint mStartTime{};
  Params mParams;
  std::int64_t mBytesAllotted = 0;
  State mState = State::Configuration;
  bool mStopping = false;
  std::uint32_t mConcurrentConnectionAttempts = 0;
  std::int64_t mFlowsStarted = 0;
  IPAddress mRemoteAddress;
  unsigned short mRemotePort = 0;
  std::unordered_set<std::shared_ptr<HTTPMultiRequest>> mClients;
  std::vector<std::shared_ptr<HTTPMultiRequest>> mDeadRequests;
  std::deque<std::uint16_t> mAvailablePorts;
  HTTPMultiSnapshotClock mClock;
  Listener* mListener = nullptr;
};

// "Configuration", "Running", "Finished", "Stopped", else "HTTPMultiClient::State(<n>)".
std::ostream& operator<<(std::ostream& os, HTTPMultiClient::State state);

}  // namespace Stack
}  // namespace Calverin
