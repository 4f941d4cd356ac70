/*
 * Represents one established PPPoE session on top of an Ethernet session. Outgoing packets get the
 * PPPoE session header with the granted id and go down to that Ethernet session, while
 * mPPPProtocol records the PPP protocol above.
 */
#include <Calverin/Stack/PPP/PPPoESession.h>

#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPProtocol.h>
#include <Calverin/Stack/PPP/PPPoEFrames.h>
#include <Calverin/Stack/PPP/PPPoESessionProtocol.h>

namespace Calverin {
namespace Stack {

// The Ethernet session is held weakly and no close function is set here. kPPPoEHeaderLength bytes
// are reserved as header room.
PPPoESession::PPPoESession(Internal in, PPPProtocol& ppp, PPPoESessionProtocol& protocol, Session& ethernetSession,
                           std::uint16_t sessionId)
    : Session(in, protocol.mStack, ethernetSession, &typeid(PPPoESessionProtocol),
              PushFunction([this](Internal i, Packet& p) { do_push(i, p); }), CloseFunction(),
              static_cast<std::uint16_t>(kPPPoEHeaderLength)),
      mPPPProtocol(ppp),
      mSessionId(sessionId),
      mEthernetSession(ethernetSession.weak_from_this()) {}

void PPPoESession::do_push(Internal in, Packet& packet) {
  // Nothing leaves a terminated session: its PADT has told the peer it is over.
  const auto ethernet = mEthernetSession.lock();
  // Packets are also dropped once the Ethernet session is gone.
  if (!ethernet || getStatus() == Status::Closed) return;
  PrependPPPoESessionHeader(packet, mSessionId);
  ethernet->push(in, packet);
}

}  // namespace Stack
}  // namespace Calverin
