#include <Calverin/Stack/ICMPv4Protocol.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/ICMPv4Echo.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv4Session.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>

#include <typeinfo>

namespace Calverin {
namespace Stack {

namespace {

// Sessions are not polymorphic: their recorded type tells what they are.
IPv4Session* AsIPv4Session(Session& session) {
  if (session.getTypeInfo() && *session.getTypeInfo() == typeid(IPv4Session))
    return static_cast<IPv4Session*>(&session);
  return nullptr;
}

IPv4Address AddressAt(const std::uint8_t* at) { return IPv4Address(at[0], at[1], at[2], at[3]); }

}  // namespace

ICMPv4Protocol::ICMPv4Protocol(Internal, IPv4Protocol& ipv4)
    : Protocol(ipv4.mStack, PopFunction()), mIPv4(ipv4) {
  setPopFunction([this](Internal in, Session& lower, const ReceivedData& data) {
    do_pop(in, lower, ICMPv4Decoder(data));
  });
}

ICMPv4Protocol::~ICMPv4Protocol() = default;

Protocol& ICMPv4Protocol::getLLP() { return mIPv4; }
const Protocol& ICMPv4Protocol::getLLP() const { return mIPv4; }

void ICMPv4Protocol::do_pop(Internal in, Session& ipv4Session, const ICMPv4Decoder& decoder) {
  IPv4Session* ipv4 = AsIPv4Session(ipv4Session);
  // The checksum covers the whole ICMP message (RFC 792); unknown types are dropped as well.
  if (decoder.validate() != ICMPv4ValidationResult::Ok || !ipv4) {
    ipv4Session.close_if_unused(in);
    return;
  }
  ICMPv4Stats::Snapshot& stats = mIdentifierStats[decoder.getIdentifier()];
  if (decoder.getType() == ICMPv4Type::EchoRequest) ++stats.mEchoRequestsReceived;
  if (decoder.getType() == ICMPv4Type::EchoReply) ++stats.mEchoRepliesReceived;

  const ICMPv4SessionKey key{ipv4->getKey(), decoder.getIdentifier()};
  const auto it = mSessions.find(key);
  if (it != mSessions.end()) {
    const std::shared_ptr<ICMPv4Session> session = it->second;  // may leave the table meanwhile
    session->do_pop(in, ipv4Session, decoder);
    return;
  }
  // No opened session: answer without keeping state for the sender.
  switch (decoder.getType()) {
    case ICMPv4Type::EchoRequest: answerRequest(in, *ipv4, decoder); break;
    case ICMPv4Type::EchoReply: break;
    default: reportOther(in, *ipv4, decoder); break;
  }
}

bool ICMPv4Protocol::answerRequest(Internal in, IPv4Session& ipv4Session, const ICMPv4Decoder& request) {
  // A reply goes from the address the request was sent to, which must be a host's own
  // (RFC 1122): requests to the broadcast address or a multicast group stay unanswered.
  const IPv4Address local = ipv4Session.getLocalAddress();
  if (local == IPv4Address(255, 255, 255, 255) || IsMulticast(local)) return false;
  Packet reply;
  // The reply returns the request's data unchanged (RFC 792, RFC 1122 §3.2.2.6); the session's
  // addresses are the request's swapped.
  if (request.getPayloadLength()) reply.push_front(request.getPayload(), request.getPayloadLength());
  MakeICMPv4EchoReply(reply, request.getIdentifier(), request.getSequenceNumber());
  ipv4Session.push(in, reply);
  ++mIdentifierStats[request.getIdentifier()].mEchoRepliesSent;
  return true;
}

void ICMPv4Protocol::reportOther(Internal, const IPv4Session& ipv4Session, const ICMPv4Decoder& message) const {
  // Only logged: a destination unreachable is not handed on to the transport protocol (RFC 1122
  // §3.2.2.1 asks for that), so a TCP connection does not learn of it.
  if (message.getType() != ICMPv4Type::DestinationUnreachable) {
    FV_LOG(TRACE) << "Got unexpected ICMP type: " << message.getType();
    return;
  }
  // The payload starts with the IPv4 header of the datagram that was not delivered.
  // (RFC 792: that header and the first 64 bits of its data.)
  if (message.getPayloadLength() < 20) {
    FV_LOG(WARNING) << "ICMP.DestinationUnreachable: Invalid payload length: " << message.getPayloadLength();
    return;
  }
  FV_LOG(WARNING) << "FlowvanePort with IP " << ipv4Session.getLocalAddress()
                  << " received ICMP Destination Unreachable message from " << ipv4Session.getRemoteAddress()
                  << " InternetHeader.DestinationIP=" << AddressAt(message.data() + 24)
                  << " InternetHeader.SourceIP=" << AddressAt(message.data() + 20);
}

void OpenICMPv4Session(Internal in, ICMPv4Protocol& icmp, std::uint16_t identifier, IPv4Address remote,
                       std::uint8_t tos, ICMPv4Protocol::OpenCallback callback) {
  IPv4Protocol& ipv4 = icmp.getIPv4();
  const IPv4Address local = ipv4.getAddress(in);
  ICMPv4SessionKey key;
  key.ipv4.remote = remote;
  key.ipv4.local = local;
  key.ipv4.protocol = IPProtNum::ICMP;
  key.ipv4.typeOfService = tos;
  key.identifier = identifier;
  if (std::shared_ptr<ICMPv4Session> existing = icmp.findSession(in, key)) {
    FV_LOG(TRACE) << "OpenICMPv4Session: session already exists. remote_ip=" << remote
                  << " icmp_identifier=" << identifier << " tos=" << unsigned(tos);
    callback(in, MakeReadyFuture(std::move(existing)));
    return;
  }
  FV_LOG(TRACE) << "OpenICMPv4Session: session did not exists. remote_ip=" << remote
                << " icmp_identifier=" << identifier << " tos=" << unsigned(tos);
  const IPv4SessionConfig config = IPv4SessionConfig::Make(IPProtNum::ICMP, local, remote, tos);
  OpenIPv4Session(in, ipv4, config, [&icmp, key, callback](Internal i, std::future<IPv4Session&> opened) {
    std::shared_ptr<ICMPv4Session> session;
    try {
      IPv4Session& lower = opened.get();
      ICMPv4SessionConfig echo;
      echo.mKey = key;
      session = std::make_shared<ICMPv4Session>(i, icmp, lower, echo);
      icmp.storeSession(i, session);
    } catch (...) {
      callback(i, MakeExceptionalFuture<std::shared_ptr<ICMPv4Session>>(std::current_exception()));
      return;
    }
    callback(i, MakeReadyFuture(std::move(session)));
  });
}

std::shared_ptr<ICMPv4Session> OpenICMPv4Session(External, ICMPv4Protocol& icmp, std::uint16_t identifier,
                                                 IPv4Address remote, std::uint8_t tos) {
  return AwaitOnStack<std::shared_ptr<ICMPv4Session>>(
      icmp.mStack.getScheduler(), [&icmp, identifier, remote, tos](Internal in, ICMPv4Protocol::OpenCallback done) {
        OpenICMPv4Session(in, icmp, identifier, remote, tos, done);
      });
}

}  // namespace Stack
}  // namespace Calverin
