/*
 * An ICMPv6 echo client session. sendRequest builds an echo request under the session's identifier
 * with the next sequence number and pushes it to the lower IPv6 session, optionally registering a
 * future for that sequence. do_pop counts incoming echoes, answers requests through the protocol
 * and completes the future of each matching reply. The External overloads run on the stack through
 * dispatch and block for the result.
 */
#include <Calverin/Stack/ICMPv6Session.h>

#include <Calverin/Stack/ICMPv6Echo.h>
#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/Packet.h>

#include "core/ICMPFatalCheck.h"

#include <boost/function.hpp>

#include <typeinfo>

namespace Calverin {
namespace Stack {

ICMPv6Session::ICMPv6Session(Internal in, ICMPv6Protocol& protocol, Session& ipv6Session,
                             const ICMPv6SessionConfig& config)
    : BasicSession(in, protocol, ipv6Session, config, 8) {}

std::uint16_t ICMPv6Session::sendRequest(Internal in, const std::string& payload) {
  // The counter is 16-bit, so sequence numbers wrap from 65535 to 0.
  const std::uint16_t sequence = mNextSequenceNumber++;
  Packet packet;
  if (!payload.empty()) packet.push_front(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  const IPv6SessionKey& ipv6 = mKey.ipv6;
  MakeICMPv6EchoRequest(packet, mKey.identifier, sequence, ipv6.mLocal, ipv6.mRemote);
  // The request is built before this check; when it throws, nothing is sent and no counter moves.
  if (!mLowerLayerSession || mLowerLayerSession == this) throw boost::bad_function_call();
  mLowerLayerSession->push(in, packet);
  ++mEchoRequestsSent;
  ++getProtocol().getIdentifierStats(in, mKey.identifier).mEchoRequestsSent;
  return sequence;
}

std::future<std::uint16_t> ICMPv6Session::sendRequestWithFuture(Internal in, const std::string& payload) {
  // The future completes when do_pop sees a reply carrying this sequence number.
  return mPending.add(sendRequest(in, payload));
}

std::uint16_t ICMPv6Session::sendRequest(External, const std::string& payload) {
  return dispatch([this, payload](Internal in) { return sendRequest(in, payload); }).get();
}

std::future<std::uint16_t> ICMPv6Session::sendRequestWithFuture(External, const std::string& payload) {
  return dispatch([this, payload](Internal in) { return sendRequestWithFuture(in, payload); }).get();
}

void ICMPv6Session::do_pop(Internal in, Session& ipv6Session, const ICMPv6EchoDecoder& decoder) {
  switch (decoder.getType()) {
    case ICMPv6Type::EchoRequest:
      ++mEchoRequestsReceived;
      // Requests are answered only when they arrived over an IPv6 session.
      if (!ipv6Session.getTypeInfo() || *ipv6Session.getTypeInfo() != typeid(IPv6Session)) return;
      if (getProtocol().answerRequest(in, static_cast<IPv6Session&>(ipv6Session), decoder)) ++mEchoRepliesSent;
      return;
    case ICMPv6Type::EchoReply:
      ++mEchoRepliesReceived;
      mPending.complete(decoder.getSequenceNumber());
      return;
    default:
      return;
  }
}

void ICMPv6Session::do_push(Internal, Packet&) {
  // Echo traffic leaves through sendRequest, which writes to the lower session directly, so a push
  // through this session fails the fatal check.
  CALVERIN_ICMP_FATAL_CHECK(!"nothing pushes through an echo session");
}

}  // namespace Stack
}  // namespace Calverin
