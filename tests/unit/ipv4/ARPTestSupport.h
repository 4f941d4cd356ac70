#pragma once

#include "StackTestBed.h"

#include <Calverin/Stack/ARPHeader.h>
#include <Calverin/Stack/ARPProtocol.h>

#include <CallbackOutcome.h>

#include <memory>
#include <vector>

namespace Calverin {
namespace Testing {

// What one resolution handed its callback.
using ARPOutcome = Outcome<MACAddress>;

inline Stack::ARPProtocol::Callback Recorder(const std::shared_ptr<ARPOutcome>& outcome) {
  return outcome->recorder(outcome);
}

inline Bytes ARPBytes(const Stack::ARPHeader& h) { return Bytes(h.bytes(), h.bytes() + sizeof h); }

// The peer's ARP reply to the bed's port.
inline Bytes ReplyFrom(const MACAddress& mac, const IPv4Address& ip) {
  return Frame(kLocalMAC, mac, 0x0806, ARPBytes(Stack::MakeARPReply(mac, ip, kLocalMAC, kLocalIP)));
}

// The ARP requests among the sent frames, by target address.
inline std::vector<IPv4Address> RequestTargets(const std::vector<Bytes>& frames) {
  std::vector<IPv4Address> targets;
  for (const auto& f : frames) {
    if (f.size() < 42 || Read16(f, 12) != 0x0806 || Read16(f, 20) != 1) continue;
    targets.emplace_back(f[38], f[39], f[40], f[41]);
  }
  return targets;
}

}  // namespace Testing
}  // namespace Calverin
