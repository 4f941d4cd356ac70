/*
 * Binds and unbinds a TCP server socket on its protocol. The overloads taking `Internal` act
 * directly and are meant to run on the stack's scheduler. The overloads taking `External` hand the
 * same work to that scheduler and wait for it to finish. They throw `Scheduler::Stopped` instead
 * if the scheduler has already stopped.
 */
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPServerSocket.h>
#include <Calverin/Stack/TCPSession.h>

namespace Calverin {
namespace Stack {

void TCPServerSocket::bind(Internal in, const TCPOptions& options) {
  mOptions = options;
  mProtocol.bind(in, *this);
}

void TCPServerSocket::unbind(Internal in) { mProtocol.unbind(in, *this); }

void TCPServerSocket::bind(External, const TCPOptions& options) {
  const Scheduler& scheduler = mProtocol.mStack.getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  // `get()` holds the caller until the dispatched bind has run on the scheduler.
  scheduler.do_dispatch([this, options](Internal in) { bind(in, options); }).get();
}

void TCPServerSocket::unbind(External) {
  const Scheduler& scheduler = mProtocol.mStack.getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  scheduler.do_dispatch([this](Internal in) { unbind(in); }).get();
}

}  // namespace Stack
}  // namespace Calverin
