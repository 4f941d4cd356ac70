#pragma once

#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Session.h>
#include <Calverin/Stack/TCPSessionConfig.h>
#include <Calverin/Stack/TCPSessionStats.h>

#include <functional>
#include <future>

namespace Calverin {
namespace Stack {

class Packet;
class TCPDecoder;
class TCPProtocol;
class TCPSessionListener;
class TCPSocketImpl;

// One TCP connection, as the layer and the applications see it; created only by
// TCPProtocol. Stack thread only, except getConnectionState().
class TCPSession : public Session, public TCPSessionConfig, public TCPSessionStats {
 public:
  using OpenCallback = std::function<void(Internal, std::future<TCPSession&>)>;
  using StateChangedCallback = std::function<void(Internal, TCPConnectionState, TCPConnectionState)>;
  using EventCallback = std::function<void(Internal)>;

  TCPSession(Internal in, TCPProtocol& protocol, Session& lowerSession, const TCPSessionConfig& config);

  virtual void addListener(TCPSessionListener& listener) = 0;
  virtual void removeListener(TCPSessionListener& listener) = 0;
  virtual TCPConnectionState getConnectionState() const = 0;
  // Passive open; ready once established.
  virtual std::future<void> open(Internal) = 0;
  virtual void abort(Internal) = 0;
  // Active (or passive) open completing through the callback.
  virtual void open(Internal, OpenCallback callback) = 0;
  virtual unsigned getMaximumSegmentSize(Internal) const = 0;
  virtual void flush(Internal) = 0;
  // Acknowledges again when the window advertised last has grown since (its reader drained it).
  virtual void sendWindowUpdate(Internal) = 0;
  virtual void setDataSource(Internal, TCPSocketImpl* source) = 0;
  virtual void setStateChangedCallback(Internal, const StateChangedCallback& callback) = 0;
  virtual void setResetReceivedCallback(Internal, const EventCallback& callback) = 0;
  virtual void setConnectionAbortedCallback(Internal, const EventCallback& callback) = 0;
  virtual void pop(Internal, const TCPDecoder& decoder) = 0;
  virtual void do_push(Internal, Packet& packet) = 0;
  virtual void do_close(Internal, const Function<void(Internal)>& done) = 0;
  virtual bool isEstablished() const = 0;
  virtual bool isPostEstablished() const = 0;
  virtual bool isReset() const = 0;
  virtual bool isFinReceived() const = 0;

  TCPProtocol& getProtocol() const { return mProtocol; }

 protected:
  ~TCPSession() = default;

  TCPProtocol& mProtocol;
};

}  // namespace Stack
}  // namespace Calverin
