/*
 * Shared helpers of the two DHCP clients: a single push that always closes its session afterwards,
 * and a mapping from either client's retransmission-policy byte to timer flags.
 */
#include "dhcp/DHCPClientSupport.h"

#include <Calverin/Stack/DHCPProtocolConfig.h>
#include <Calverin/Stack/DHCPv6ProtocolConfig.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/UDPSession.h>

namespace Calverin {
namespace Stack {
namespace DHCPClient {

void PushOnce(Internal in, UDPSession& session, Packet& packet) {
  try {
    session.do_push(in, packet);
  } catch (...) {
    session.close_if_unused(in);
    // The exception travels on only after the session has been closed, so the caller still sees
    // the failure.
    throw;
  }
  session.close_if_unused(in);
}

namespace {
constexpr auto kFixed = static_cast<std::uint8_t>(DHCPRetransmissionPolicy::Fixed);
constexpr auto kExponential = static_cast<std::uint8_t>(DHCPRetransmissionPolicy::Exponential);
// ApplyRetransmissionPolicy switches on the raw byte of either enum, so this check stops the build
// if the two enums number Fixed or Exponential differently.
static_assert(kFixed == static_cast<std::uint8_t>(DHCPv6RetransmissionPolicy::Fixed) &&
                  kExponential == static_cast<std::uint8_t>(DHCPv6RetransmissionPolicy::Exponential),
              "both clients number their policies alike");
}  // namespace

void ApplyRetransmissionPolicy(Time::RetransmissionPolicy& flags, std::uint8_t policy) {
  using Policy = Time::RetransmissionPolicy;
  switch (policy) {
    case kFixed:
      flags.setFlags(0);
      break;
    case kExponential:
      flags.setFlags(Policy::Randomize | Policy::ExponentialBackoff);
      break;
    default:
      break;
  }
}

}  // namespace DHCPClient
}  // namespace Stack
}  // namespace Calverin
