#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/ICMPEchoTable.h>
#include <Calverin/Stack/ICMPv4Decoder.h>
#include <Calverin/Stack/ICMPv4Session.h>
#include <Calverin/Stack/ICMPv4SessionKey.h>
#include <Calverin/Stack/ICMPv4Stats.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Protocol.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

class IPv4Protocol;
class IPv4Session;

// The ICMPv4 echo protocol of one port, above its IPv4 layer as IP protocol 1 (registered
// there, and entered in the stack, by its maker). It answers every valid echo request, runs
// the echo sessions opened by the port's users, keeps per-identifier echo counters and logs
// Destination Unreachable messages. Requests from peers without an opened session are
// answered on the spot without a session, so spoofed sources cannot grow the table.
// Stack thread only.
class ICMPv4Protocol : public Protocol,
                       public ICMPEchoTable<ICMPv4Session, ICMPv4SessionKey, ICMPv4Stats::Snapshot> {
 public:
  using OpenCallback = std::function<void(Internal, std::future<std::shared_ptr<ICMPv4Session>>)>;

  ICMPv4Protocol(Internal in, IPv4Protocol& ipv4);
  ~ICMPv4Protocol() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;
  IPv4Protocol& getIPv4() const { return mIPv4; }

  void do_pop(Internal in, Session& ipv4Session, const ICMPv4Decoder& decoder);

  // Answers an echo request through the IPv4 session it arrived on, counting the reply for
  // its identifier; requests to the broadcast address or a multicast group get none (false).
  bool answerRequest(Internal in, IPv4Session& ipv4Session, const ICMPv4Decoder& request);
  // The log lines of messages that are neither requests nor replies.
  void reportOther(Internal in, const IPv4Session& ipv4Session, const ICMPv4Decoder& message) const;

 private:
  IPv4Protocol& mIPv4;
};

// Finds or makes the echo session for (identifier, remote, TOS) from the IPv4 layer's local
// address; the callback gets it, possibly later (after address resolution), or the failure.
void OpenICMPv4Session(Internal in, ICMPv4Protocol& icmp, std::uint16_t identifier, IPv4Address remote,
                       std::uint8_t tos, ICMPv4Protocol::OpenCallback callback);
// From another thread: blocks until the session exists; throws Scheduler::Stopped or the failure.
std::shared_ptr<ICMPv4Session> OpenICMPv4Session(External, ICMPv4Protocol& icmp, std::uint16_t identifier,
                                                 IPv4Address remote, std::uint8_t tos);

}  // namespace Stack
}  // namespace Calverin
