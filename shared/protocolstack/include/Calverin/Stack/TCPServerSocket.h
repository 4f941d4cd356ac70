#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/TCPOptions.h>

#include <cstddef>
#include <deque>
#include <memory>

namespace Calverin {
namespace Stack {

class TCPDecoder;
class TCPProtocol;
class TCPSession;

// A listening socket: bound under its options' local port, it is told of every connection
// that a SYN to that port makes. The owner unbinds it before destroying it.
class TCPServerSocket {
 public:
  // The connections of the latest SYNs, oldest first: at most this many of them are half-open
  // at a time, so that a SYN flood neither fills memory nor locks out the SYNs of real clients.
  static constexpr std::size_t HalfOpenQueueLength = 1024;

  TCPServerSocket(Internal, TCPProtocol& protocol) : mProtocol(protocol) {}
  TCPServerSocket(External, TCPProtocol& protocol) : mProtocol(protocol) {}

  // Throws TCPPortNumberAlreadyUsed; the copied options stay.
  void bind(Internal, const TCPOptions& options);
  void unbind(Internal);
  // From another thread; throws Scheduler::Stopped or what the Internal form throws.
  void bind(External, const TCPOptions& options);
  void unbind(External);

  virtual void onSessionCreated(Internal, std::shared_ptr<TCPSession> session, const TCPDecoder& syn) = 0;

  const TCPOptions& getOptions() const { return mOptions; }
  TCPProtocol& getProtocol() const { return mProtocol; }

  // Stack thread: queues the connection of a new SYN; returns the oldest one that must give
  // way to it when it is still half-open, else nothing. Constant work a SYN.
  std::shared_ptr<TCPSession> queueHalfOpen(const std::shared_ptr<TCPSession>& session);

 protected:
  ~TCPServerSocket() = default;

  TCPProtocol& mProtocol;
  TCPOptions mOptions;

 private:
  std::deque<std::weak_ptr<TCPSession>> mHalfOpen;
};

}  // namespace Stack
}  // namespace Calverin
