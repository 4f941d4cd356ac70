#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/TCPOptions.h>

#include <memory>

namespace Calverin {
namespace Stack {

class TCPDecoder;
class TCPProtocol;
class TCPSession;

// A listening socket: bound under its options' local port, it is told of every connection
// made at that port, by a SYN or by the ACK that answers a SYN cookie. The owner unbinds it
// before destroying it.
class TCPServerSocket {
 public:
  // At most this many connections of the listener's port are half-open at a time, so that a
  // SYN flood cannot fill memory; SYNs beyond them are answered with SYN cookies (RFC 4987
  // §3.6), which keep the SYNs of real clients served.
  static constexpr unsigned MaxHalfOpenSessions = 1024;

  TCPServerSocket(Internal, TCPProtocol& protocol) : mProtocol(protocol) {}
  TCPServerSocket(External, TCPProtocol& protocol) : mProtocol(protocol) {}

  // Throws TCPPortNumberAlreadyUsed; the copied options stay.
  void bind(Internal, const TCPOptions& options);
  void unbind(Internal);
  // From another thread; throws Scheduler::Stopped or what the Internal form throws.
  void bind(External, const TCPOptions& options);
  void unbind(External);

  // `syn` is the SYN that made the connection; for a SYN cookie's, the SYN as far as the
  // cookie tells it (ports, ISN, MSS) with the ACK's window and time and no payload.
  virtual void onSessionCreated(Internal, std::shared_ptr<TCPSession> session, const TCPDecoder& syn) = 0;

  const TCPOptions& getOptions() const { return mOptions; }
  TCPProtocol& getProtocol() const { return mProtocol; }

 protected:
  ~TCPServerSocket() = default;

  TCPProtocol& mProtocol;
  TCPOptions mOptions;
};

}  // namespace Stack
}  // namespace Calverin
