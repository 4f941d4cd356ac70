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
// that a SYN to that port makes. The owner unbinds it before destroying it.
class TCPServerSocket {
 public:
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

 protected:
  ~TCPServerSocket() = default;

  TCPProtocol& mProtocol;
  TCPOptions mOptions;
};

}  // namespace Stack
}  // namespace Calverin
