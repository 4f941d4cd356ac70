/*
 * Declares the observer interface through which a TCP connection reports its events: three
 * handlers must be written (state changes, resets by the peer, aborts), while three others
 * (segments sent, segments received, round-trip time updates) default to doing nothing.
 */
#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/TCPConnectionState.h>

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {

class TCPSession;

// Hears of a connection's events; neither side owns the other.
class TCPSessionListener {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual void onStateChanged(Internal, TCPSession&, TCPConnectionState oldState, TCPConnectionState newState) = 0;
  virtual void onConnectionResetByPeer(Internal, TCPSession&) = 0;
  virtual void onConnectionAborted(Internal, TCPSession&) = 0;
  virtual void onSegmentSent(Internal, TCPSession&, std::uint32_t /*size*/, bool /*retransmission*/, TimePoint) {}
  virtual void onSegmentReceived(Internal, TCPSession&, std::uint32_t /*size*/, TimePoint) {}
  virtual void onRoundTripTimeUpdated(Internal, TCPSession&, std::chrono::nanoseconds /*roundTripTime*/, TimePoint) {}

 protected:
  // The destructor is protected and not virtual, so a listener cannot be deleted through this
  // interface.
  ~TCPSessionListener() = default;
};

}  // namespace Stack
}  // namespace Calverin
