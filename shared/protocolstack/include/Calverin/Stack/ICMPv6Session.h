#pragma once

#include <Calverin/Stack/BasicSession.h>
#include <Calverin/Stack/ICMPEchoPending.h>
#include <Calverin/Stack/ICMPv6EchoDecoder.h>
#include <Calverin/Stack/ICMPv6SessionConfig.h>
#include <Calverin/Stack/ICMPv6SessionKey.h>
#include <Calverin/Stack/ICMPv6Stats.h>
#include <Calverin/Stack/Internal.h>

#include <cstdint>
#include <future>
#include <string>

namespace Calverin {
namespace Stack {

class ICMPv6Protocol;
class Packet;

// One ICMPv6 echo conversation: an identifier towards one peer with one traffic class, on
// the IPv6 session its requests leave through. It answers the peer's requests, sends its
// own with the payload given for each and completes the futures of those waiting for their
// replies. Stack thread only, except the External forms. Nothing sits above it.
class ICMPv6Session : public BasicSession<ICMPv6Protocol, ICMPv6Session, ICMPv6SessionConfig, ICMPv6Stats> {
 public:
  ICMPv6Session(Internal in, ICMPv6Protocol& protocol, Session& ipv6Session, const ICMPv6SessionConfig& config);

  // Sends one request and returns its sequence number.
  std::uint16_t sendRequest(Internal in, const std::string& payload);
  // As sendRequest; the future becomes ready with the sequence number when the reply comes.
  // While an earlier request of the same number still waits, the new future is broken at once.
  std::future<std::uint16_t> sendRequestWithFuture(Internal in, const std::string& payload);
  // From another thread: run on the stack thread and wait; throw Scheduler::Stopped or the failure.
  std::uint16_t sendRequest(External, const std::string& payload);
  std::future<std::uint16_t> sendRequestWithFuture(External, const std::string& payload);

  void do_pop(Internal in, Session& ipv6Session, const ICMPv6EchoDecoder& decoder);
  // Nothing pushes through an echo session.
  void do_push(Internal in, Packet& packet);

  const ICMPv6SessionKey& getKey() const { return mKey; }
  const std::string& getRole() const { return mRole; }
  std::uint16_t getNextSequenceNumber() const { return mNextSequenceNumber; }
  std::size_t getPendingCount(Internal) const { return mPending.size(); }

 private:
  ICMPEchoPending mPending;
  std::uint16_t mNextSequenceNumber = 0;
};

}  // namespace Stack
}  // namespace Calverin
