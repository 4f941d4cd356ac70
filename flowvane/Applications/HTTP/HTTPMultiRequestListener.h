/*
 * Receives what happens to the connections of HTTPMultiRequest objects. The state, reset and abort
 * calls carry the request as a shared pointer; segment and round-trip events carry none, so one
 * listener can't tell which flow they came from. Its protected destructor forbids deleting a
 * listener through this interface.
 */
#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/TCPConnectionState.h>

#include <chrono>
#include <memory>

namespace Calverin {
namespace Stack {

class HTTPMultiRequest;

// Hears what happens to the connections of a multi-flow client's requests.
class HTTPMultiRequestListener {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual void onStateChanged(Internal, std::shared_ptr<HTTPMultiRequest> request, TCPConnectionState oldState,
                              TCPConnectionState newState) = 0;
  virtual void onConnectionResetByPeer(Internal, std::shared_ptr<HTTPMultiRequest> request) = 0;
  // Also called by HTTPMultiRequest::abort itself when no TCP session exists yet.
  virtual void onConnectionAborted(Internal, std::shared_ptr<HTTPMultiRequest> request) = 0;
  virtual void onSegmentSent(Internal, unsigned int bytes, bool retransmission, TimePoint time) = 0;
  virtual void onSegmentReceived(Internal, unsigned int bytes, TimePoint time) = 0;
  virtual void onRoundTripTimeUpdated(Internal, std::chrono::nanoseconds roundTripTime, TimePoint time) = 0;

 protected:
  ~HTTPMultiRequestListener() = default;
};

}  // namespace Stack
}  // namespace Calverin
