/*
 * Runs echo exchanges over one IPv4 session. A request is built from the session's payload with
 * the next sequence number and pushed down. The send is counted both in the session and in the
 * protocol's per-identifier stats. Incoming messages routed here are counted: replies complete the
 * pending future for their sequence number, requests are answered through the protocol, and other
 * types go to the protocol's reporting. The External overloads run their Internal versions on the
 * stack and wait for the result. Nothing may be pushed through this session from above.
 */
#include <Calverin/Stack/ICMPv4Session.h>

#include <Calverin/Stack/ICMPv4Echo.h>
#include <Calverin/Stack/ICMPv4Protocol.h>
#include <Calverin/Stack/IPv4Session.h>
#include <Calverin/Stack/Packet.h>

#include "core/ICMPFatalCheck.h"

#include <boost/function.hpp>

#include <typeinfo>

namespace Calverin {
namespace Stack {

ICMPv4Session::ICMPv4Session(Internal in, ICMPv4Protocol& protocol, Session& ipv4Session,
                             const ICMPv4SessionConfig& config)
    : BasicSession(in, protocol, ipv4Session, config, 8) {}

std::uint16_t ICMPv4Session::sendRequest(Internal in) {
  Packet packet;
  if (!mPayload.empty()) packet.push_front(mPayload.data(), mPayload.size());
  // The sequence number is taken before the lower-session check, so a send that throws still uses
  // up a number.
  const std::uint16_t sequence = mNextSequenceNumber++;
  MakeICMPv4EchoRequest(packet, mKey.identifier, sequence);
  if (!mLowerLayerSession || mLowerLayerSession == this) throw boost::bad_function_call();
  mLowerLayerSession->push(in, packet);
  ++mEchoRequestsSent;
  ++getProtocol().getIdentifierStats(in, mKey.identifier).mEchoRequestsSent;
  return sequence;
}

std::future<std::uint16_t> ICMPv4Session::sendRequestWithFuture(Internal in) {
  // sendRequest runs first, so if it throws, no pending entry is added.
  return mPending.add(sendRequest(in));
}

std::uint16_t ICMPv4Session::sendRequest(External) {
  // Waits on the future returned by dispatch until the stack has run the send.
  return dispatch([this](Internal in) { return sendRequest(in); }).get();
}

std::future<std::uint16_t> ICMPv4Session::sendRequestWithFuture(External) {
  return dispatch([this](Internal in) { return sendRequestWithFuture(in); }).get();
}

void ICMPv4Session::do_pop(Internal in, Session& ipv4Session, const ICMPv4Decoder& decoder) {
  switch (decoder.getType()) {
    case ICMPv4Type::EchoRequest: {
      ++mEchoRequestsReceived;
      // Only a concrete IPv4Session can answer. A request over any other lower session is counted
      // but left unanswered.
      if (!ipv4Session.getTypeInfo() || *ipv4Session.getTypeInfo() != typeid(IPv4Session)) return;
      // A reply is counted only when answerRequest returns true; it returns false for a broadcast
      // or multicast local address.
      if (getProtocol().answerRequest(in, static_cast<IPv4Session&>(ipv4Session), decoder)) ++mEchoRepliesSent;
      return;
    }
    case ICMPv4Type::EchoReply: {
      ++mEchoRepliesReceived;
      // Replies are matched to pending requests by sequence number alone.
      mPending.complete(decoder.getSequenceNumber());
      return;
    }
    default:
      if (ipv4Session.getTypeInfo() && *ipv4Session.getTypeInfo() == typeid(IPv4Session))
        getProtocol().reportOther(in, static_cast<IPv4Session&>(ipv4Session), decoder);
      return;
  }
}

void ICMPv4Session::do_push(Internal, Packet&) {
  // The negated string literal is always false, so any push reaches the fatal check.
  CALVERIN_ICMP_FATAL_CHECK(!"nothing pushes through an echo session");
}

}  // namespace Stack
}  // namespace Calverin
