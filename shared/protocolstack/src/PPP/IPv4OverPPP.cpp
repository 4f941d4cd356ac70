/*
 * Runs IPv4 over a PPP link. Every operation goes through the PPP session that linkSession asks
 * the PPP layer to open for protocol IPv4. Address resolution is handed to PPP's remote MAC
 * lookup, and sessions are opened on top of that link session.
 */
#include <Calverin/Stack/PPP/IPv4OverPPP.h>

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/PPP/PPPProtocol.h>
#include <Calverin/Stack/Session.h>

#include <boost/function.hpp>

#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {
const IPv4Address kBroadcastIP(255, 255, 255, 255);
}

std::shared_ptr<IPv4Protocol> IPv4Protocol::Create(Internal in, PPPProtocol& lower) {
  return std::make_shared<IPv4OverPPP>(in, lower);
}

IPv4OverPPP::IPv4OverPPP(Internal in, PPPProtocol& ppp) : IPv4Protocol(in, ppp), mPPP(ppp) {}

IPv4OverPPP::~IPv4OverPPP() = default;

Protocol& IPv4OverPPP::getLLP() { return mPPP; }
const Protocol& IPv4OverPPP::getLLP() const { return mPPP; }

// Every caller asks the PPP layer for the IPv4 session instead of holding one.
Session& IPv4OverPPP::linkSession(Internal in) { return mPPP.openSession(in, *this, PPPProtocolId::IPv4); }

std::size_t IPv4OverPPP::do_getMaxDatagramLength(Internal in) {
  const int mdl = linkSession(in).getMDL(in);
  // A link maximum of zero or less is reported as 0.
  return mdl > 0 ? static_cast<std::size_t>(mdl) : 0;
}

void IPv4OverPPP::do_sendRaw(Internal in, Packet& packet) {
  Session& link = linkSession(in);
  // Throws when the link session has no push function, rather than calling it.
  if (!link.mPushFunction) throw boost::bad_function_call();
  link.push(in, packet);
}

// The address and flag are ignored; there is one peer, so PPP's remote lookup answers every
// request.
void IPv4OverPPP::do_resolve(Internal in, const IPv4Address&, bool, ResolveCallback callback) {
  mPPP.getRemoteMAC(in, std::move(callback));
}

// An error while opening is passed to the callback as an exceptional future. The callback sits
// outside the try, so exceptions it throws itself are not caught here.
void IPv4OverPPP::do_openSession(Internal in, const IPv4SessionConfig& config, const OpenCallback& callback) {
  IPv4Session* session = nullptr;
  try {
    session = &openSessionUsingLLS(in, linkSession(in), config);
  } catch (...) {
    return callback(in, MakeExceptionalFuture<IPv4Session&>(std::current_exception()));
  }
  callback(in, MakeReadyReferenceFuture(*session));
}

IPv4Session& IPv4OverPPP::do_openBroadcastSession(Internal in, IPProtNum protocol, unsigned char tos) {
  // Broadcast sessions send from this protocol's address to 255.255.255.255.
  return openSessionUsingLLS(in, linkSession(in), IPv4SessionConfig::Make(protocol, getAddress(in), kBroadcastIP, tos));
}

IPv4Session& IPv4OverPPP::do_openMulticastSession(Internal in, IPProtNum protocol, const IPv4Address& group,
                                                  unsigned char tos) {
  // A group that is not multicast throws std::invalid_argument.
  if (!IsMulticast(group)) throw std::invalid_argument("multicastIP.isMulticast()");
  return openSessionUsingLLS(in, linkSession(in), IPv4SessionConfig::Make(protocol, getAddress(in), group, tos));
}

}  // namespace Stack
}  // namespace Calverin
