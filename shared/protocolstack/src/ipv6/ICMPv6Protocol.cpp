/*
 * Receives ICMPv6 from the IPv6 layer and handles echo traffic. Each message is wrapped in an
 * ICMPv6EchoDecoder, checked and counted per identifier, then handed to the session stored under
 * its IPv6 key and identifier. An unclaimed request is answered directly. OpenICMPv6Session reuses
 * such a session or opens an IPv6 session and stores a new one, reporting through a callback; its
 * External overload runs that on the stack's scheduler and waits.
 */
#include <Calverin/Stack/ICMPv6Protocol.h>

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/ICMPv6Echo.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>

#include <typeinfo>

namespace Calverin {
namespace Stack {

namespace {

// Sessions are not polymorphic: their recorded type tells what they are.
IPv6Session* AsIPv6Session(Session& session) {
  if (session.getTypeInfo() && *session.getTypeInfo() == typeid(IPv6Session))
    return static_cast<IPv6Session*>(&session);
  return nullptr;
}

}  // namespace

// The pop function captures this, so it is installed in the body; the base is constructed with an
// empty one.
ICMPv6Protocol::ICMPv6Protocol(Internal, IPv6Protocol& ipv6) : Protocol(ipv6.mStack, PopFunction()), mIPv6(ipv6) {
  setPopFunction([this](Internal in, Session& lower, const ReceivedData& data) {
    do_pop(in, lower, ICMPv6EchoDecoder(data));
  });
}

ICMPv6Protocol::~ICMPv6Protocol() = default;

Protocol& ICMPv6Protocol::getLLP() { return mIPv6; }
const Protocol& ICMPv6Protocol::getLLP() const { return mIPv6; }

void ICMPv6Protocol::do_pop(Internal in, Session& ipv6Session, const ICMPv6EchoDecoder& decoder) {
  IPv6Session* ipv6 = AsIPv6Session(ipv6Session);
  // Only echo messages come here; anything else cannot be read as one.
  if (decoder.size() < ICMPv6EchoDecoder::HeaderLength || !ipv6 || !decoder.isEcho()) {
    // Messages that are too short, did not come through an IPv6 session or are not echoes are
    // dropped, and the IPv6 session is offered for closing.
    ipv6Session.close_if_unused(in);
    return;
  }
  // Counters are kept per identifier whether or not a session owns it; replies sent are counted in
  // answerRequest.
  ICMPv6Stats::Snapshot& stats = mIdentifierStats[decoder.getIdentifier()];
  if (decoder.getType() == ICMPv6Type::EchoRequest) ++stats.mEchoRequestsReceived;
  else ++stats.mEchoRepliesReceived;

  const ICMPv6SessionKey key{ipv6->getKey(), decoder.getIdentifier()};
  if (const std::shared_ptr<ICMPv6Session> session = findSession(in, key)) {  // may leave the table meanwhile
    session->do_pop(in, ipv6Session, decoder);
    return;
  }
  // No opened session: answer without keeping state for the sender.
  if (decoder.getType() == ICMPv6Type::EchoRequest) answerRequest(in, *ipv6, decoder);
}

// Returns false without sending when the local address is neither one this host holds nor a group
// it listens to, or when a group request has no link session. Returns true once the reply was
// pushed and counted.
bool ICMPv6Protocol::answerRequest(Internal in, IPv6Session& ipv6Session, const ICMPv6EchoDecoder& request) {
  const IPv6Address& local = ipv6Session.getSource();
  const IPv6Address& remote = ipv6Session.getDestination();
  const bool toGroup = IsMulticast(local);
  // A reply never comes from a group (RFC 4443 section 4.2): it comes from the address
  // selected for the requester, over the link the request arrived on.
  if (toGroup ? !mIPv6.isListeningTo(in, local) : !mIPv6.hasAddress(in, local)) return false;
  Session* link = ipv6Session.getLowerLayerSession();
  if (toGroup && !link) return false;
  // A group request gets a new IPv6 session on the same link, from the source selected for the
  // requester and with the request's traffic class, closed after sending. A unicast request reuses
  // the incoming session, whose source is already ours.
  IPv6Session& answering =
      toGroup ? mIPv6.openSessionUsingLLS(in, *link, IPv6NextHeader::ICMPv6, mIPv6.selectSourceIP(in, remote),
                                          remote, ipv6Session.getTrafficClass())
              : ipv6Session;
  Packet reply;
  // The echo data goes back unchanged; an empty payload leaves the reply as the bare 8-byte
  // header.
  if (request.getPayloadLength()) reply.push_front(request.getPayload(), request.getPayloadLength());
  MakeICMPv6EchoReply(reply, request.getIdentifier(), request.getSequenceNumber(), answering.getSource(),
                      answering.getDestination());
  if (toGroup) answering.push_and_close(in, reply);
  else answering.push(in, reply);
  ++mIdentifierStats[request.getIdentifier()].mEchoRepliesSent;
  return true;
}

void OpenICMPv6Session(Internal in, ProtocolStack& stack, std::uint16_t identifier, IPv6Address remote,
                       std::uint8_t trafficClass, ICMPv6Protocol::OpenCallback callback) {
  auto& ipv6 = const_cast<IPv6Protocol&>(stack.getProtocol<IPv6Protocol>(in));
  auto& icmp = const_cast<ICMPv6Protocol&>(stack.getProtocol<ICMPv6Protocol>(in));
  const IPv6Address source = ipv6.selectSourceIP(in, remote);
  const ICMPv6SessionKey key{IPv6SessionKey{trafficClass, IPv6NextHeader::ICMPv6, source, remote}, identifier};
  // An open session with the same key is reused, and the callback runs at once with a ready
  // future.
  if (const std::shared_ptr<ICMPv6Session> existing = icmp.findSession(in, key))
    return callback(in, MakeReadyReferenceFuture(*existing));
  ipv6.openSession(in, IPv6NextHeader::ICMPv6, source, remote, trafficClass,
                   [&icmp, key, callback](Internal i, std::future<IPv6Session&> opened) {
                     std::shared_ptr<ICMPv6Session> session;
                     // Failures while opening the IPv6 session, constructing the session or
                     // storing it reach the callback as an exceptional future. The success
                     // callback runs outside the try, so its own exceptions are not reported as an
                     // open failure.
                     try {
                       IPv6Session& lower = opened.get();
                       session = std::make_shared<ICMPv6Session>(i, icmp, lower, ICMPv6SessionConfig{"Client", key});
                       icmp.storeSession(i, session);
                     } catch (...) {
                       return callback(i, MakeExceptionalFuture<ICMPv6Session&>(std::current_exception()));
                     }
                     callback(i, MakeReadyReferenceFuture(*session));
                   });
}

ICMPv6Session& OpenICMPv6Session(External, ProtocolStack& stack, std::uint16_t identifier, IPv6Address remote,
                                 std::uint8_t trafficClass) {
  // Runs the internal overload on the stack's scheduler and blocks until its callback has
  // delivered the result.
  return AwaitOnStack<ICMPv6Session&>(
      stack.getScheduler(), [&stack, identifier, remote, trafficClass](Internal in, ICMPv6Protocol::OpenCallback done) {
        OpenICMPv6Session(in, stack, identifier, remote, trafficClass, done);
      });
}

}  // namespace Stack
}  // namespace Calverin
