/*
 * Runs IPv6 over a PPP link, where a point-to-point peer needs no address resolution. Every IPv6
 * session is layered on the PPP session for protocol IPv6, which linkSession opens through the PPP
 * protocol. Unicast opening reports through a callback, while multicast opening returns the
 * session directly.
 */
#include <Calverin/Stack/PPP/IPv6OverPPP.h>

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/PPP/PPPProtocol.h>

#include <functional>
#include <stdexcept>

namespace Calverin {
namespace Stack {

std::shared_ptr<IPv6Protocol> IPv6Protocol::CreateOverPPP(Internal in, PPPProtocol& lower) {
  return std::make_shared<IPv6OverPPP>(in, lower);
}

IPv6OverPPP::IPv6OverPPP(Internal in, PPPProtocol& ppp) : IPv6Protocol(in, ppp), mPPP(ppp) {
  mLinkLayerAddresses = false;
}

IPv6OverPPP::~IPv6OverPPP() = default;

Protocol& IPv6OverPPP::getLLP() { return mPPP; }
const Protocol& IPv6OverPPP::getLLP() const { return mPPP; }

Session& IPv6OverPPP::linkSession(Internal in) { return mPPP.openSession(in, *this, PPPProtocolId::IPv6); }

// The target address is ignored: the link has one peer, so resolution is delegated to the PPP
// protocol's remote address lookup.
void IPv6OverPPP::resolve(Internal in, IPv6Address, const ResolveCallback& callback) {
  mPPP.getRemoteMAC(in, callback);
}

void IPv6OverPPP::openSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source, IPv6Address destination,
                              unsigned char trafficClass, const OpenCallback& callback) {
  // A missing callback throws at once, since no failure could be reported through it. Any later
  // exception from opening is handed to the callback as an exceptional future instead of
  // propagating.
  if (!callback) throw std::bad_function_call();
  IPv6Session* session = nullptr;
  try {
    session = &openSessionUsingLLS(in, linkSession(in), nextHeader, source, destination, trafficClass);
  } catch (...) {
    return callback(in, MakeExceptionalFuture<IPv6Session&>(std::current_exception()));
  }
  callback(in, MakeReadyReferenceFuture(*session));
}

IPv6Session& IPv6OverPPP::openMulticastSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source,
                                               IPv6Address group, unsigned char trafficClass) {
  // Callers pass only groups; anything else must not become one.
  if (!IsMulticast(group)) throw std::invalid_argument("multicastIP.isMulticast()");
  return openSessionUsingLLS(in, linkSession(in), nextHeader, source, group, trafficClass);
}

}  // namespace Stack
}  // namespace Calverin
