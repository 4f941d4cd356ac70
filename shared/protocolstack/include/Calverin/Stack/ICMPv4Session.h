#pragma once

#include <Calverin/Stack/BasicSession.h>
#include <Calverin/Stack/ICMPEchoPending.h>
#include <Calverin/Stack/ICMPv4Decoder.h>
#include <Calverin/Stack/ICMPv4SessionConfig.h>
#include <Calverin/Stack/ICMPv4Stats.h>
#include <Calverin/Stack/Internal.h>

#include <cstdint>
#include <future>
#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

class ICMPv4Protocol;
class Packet;

// One echo conversation: an identifier towards one peer with one type of service, on the
// IPv4 session its requests leave through. It answers the peer's requests, sends its own
// and completes the futures of those waiting for their replies. Stack thread only, except
// the External forms. Nothing sits above it.
class ICMPv4Session : public BasicSession<ICMPv4Protocol, ICMPv4Session, ICMPv4SessionConfig, ICMPv4Stats> {
 public:
  ICMPv4Session(Internal in, ICMPv4Protocol& protocol, Session& ipv4Session, const ICMPv4SessionConfig& config);

  // Sends one request and returns its sequence number.
  std::uint16_t sendRequest(Internal in);
  // As sendRequest; the future becomes ready with the sequence number when the reply comes.
  // While an earlier request of the same number still waits, the new future is broken at once.
  std::future<std::uint16_t> sendRequestWithFuture(Internal in);
  // From another thread: run on the stack thread and wait; throw Scheduler::Stopped or the failure.
  std::uint16_t sendRequest(External);
  std::future<std::uint16_t> sendRequestWithFuture(External);

  void do_pop(Internal in, Session& ipv4Session, const ICMPv4Decoder& decoder);
  // Nothing pushes through an echo session.
  void do_push(Internal in, Packet& packet);

  const ICMPv4SessionKey& getKey() const { return mKey; }
  std::size_t getPendingCount(Internal) const { return mPending.size(); }

 private:
  ICMPEchoPending mPending;
};

}  // namespace Stack
}  // namespace Calverin
