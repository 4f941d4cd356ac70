#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/ICMPEchoTable.h>
#include <Calverin/Stack/ICMPv6EchoDecoder.h>
#include <Calverin/Stack/ICMPv6Session.h>
#include <Calverin/Stack/ICMPv6SessionKey.h>
#include <Calverin/Stack/ICMPv6Stats.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Protocol.h>

#include <cstdint>
#include <functional>
#include <future>

namespace Calverin {
namespace Stack {

class IPv6Protocol;
class IPv6Session;
class ProtocolStack;

// The ICMPv6 echo protocol of one port, entered in the stack above its IPv6 layer under next
// header 58 (by its maker), where the IPv6 sessions find it. The IPv6 layer hands it the echo
// requests and replies addressed to the port. It answers every request, runs the echo
// sessions opened by the port's users and keeps per-identifier echo counters. Requests from
// peers without an opened session are answered without keeping a session for them, so
// spoofed sources cannot grow the table. Stack thread only.
class ICMPv6Protocol : public Protocol,
                       public ICMPEchoTable<ICMPv6Session, ICMPv6SessionKey, ICMPv6Stats::Snapshot> {
 public:
  using OpenCallback = std::function<void(Internal, std::future<ICMPv6Session&>)>;

  ICMPv6Protocol(Internal in, IPv6Protocol& ipv6);
  ~ICMPv6Protocol() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;
  IPv6Protocol& getIPv6() const { return mIPv6; }

  void do_pop(Internal in, Session& ipv6Session, const ICMPv6EchoDecoder& decoder);

  // Answers a request through the IPv6 session it arrived on, from the address it was sent
  // to; one sent to a group is answered from the source address selected for the requester.
  // Counts the reply for its identifier; false when no reply went out.
  bool answerRequest(Internal in, IPv6Session& ipv6Session, const ICMPv6EchoDecoder& request);

 private:
  IPv6Protocol& mIPv6;
};

// Finds or makes the echo session for (identifier, remote, traffic class) from the source
// address the stack's IPv6 layer selects; the callback gets it, possibly later (after
// neighbour resolution), or the failure. Throws ProtocolStack::ProtocolNotRegistered or
// ProtocolNotUnique when the stack lacks the IPv6 or the ICMPv6 layer or has several.
void OpenICMPv6Session(Internal in, ProtocolStack& stack, std::uint16_t identifier, IPv6Address remote,
                       std::uint8_t trafficClass, ICMPv6Protocol::OpenCallback callback);
// From another thread: blocks until the session exists; throws Scheduler::Stopped or the failure.
// The session stays owned by the protocol.
ICMPv6Session& OpenICMPv6Session(External, ProtocolStack& stack, std::uint16_t identifier, IPv6Address remote,
                                 std::uint8_t trafficClass);

}  // namespace Stack
}  // namespace Calverin
