#pragma once

#include <Calverin/Communication/EchoResults.h>
#include <Calverin/Stack/ICMPv4Stats.h>
#include <Calverin/Stack/Internal.h>

#include <cstdint>

namespace Calverin {

// The echo counters that an echo protocol (ICMPv4 or ICMPv6) keeps per identifier, read and
// cleared without making an entry for an identifier that has none. Stack thread.
template <typename Protocol>
Communication::EchoSnapshot ReadEchoCounters(Stack::Internal in, const Protocol& protocol, std::uint16_t identifier) {
  const auto& all = protocol.getAllIdentifierStats(in);
  const auto it = all.find(identifier);
  const Stack::ICMPv4Stats::Snapshot s = it == all.end() ? Stack::ICMPv4Stats::Snapshot() : it->second;
  return {static_cast<long>(s.mEchoRequestsReceived), static_cast<long>(s.mEchoRepliesReceived),
          static_cast<long>(s.mEchoRequestsSent), static_cast<long>(s.mEchoRepliesSent)};
}

template <typename Protocol>
void ClearEchoCounters(Stack::Internal in, Protocol& protocol, std::uint16_t identifier) {
  if (protocol.getAllIdentifierStats(in).count(identifier)) protocol.getIdentifierStats(in, identifier) = {};
}

}  // namespace Calverin
