#include <Calverin/Stack/PPP/PPPSession.h>

#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPControlPacket.h>
#include <Calverin/Stack/PPP/PPPLink.h>

namespace Calverin {
namespace Stack {

PPPSession::PPPSession(Internal in, PPPLink& link, PPPProtocolId id, Protocol& upper, Session& pppoeSession)
    : Session(in, link.mStack, *this, pppoeSession, 2), mLink(link), mUpper(upper), mProtocolId(id) {}

void PPPSession::do_push(Internal in, Packet& packet) {
  Session* lower = getLowerLayerSession();
  if (!lower) return;
  PrependPPPProtocol(packet, mProtocolId);
  lower->push(in, packet);
}

void PPPSession::do_close(Internal in, Function<void(Internal)> done) {
  // The link drops its reference; the closing keeps this session alive until it completes.
  mLink.removeSession(in, mProtocolId);
  done(in);
}

}  // namespace Stack
}  // namespace Calverin
