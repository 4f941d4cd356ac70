#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/DHCPOptions.h>

#include <cstdint>
#include <memory>

namespace Calverin {
namespace Stack {

class DHCPDecoder;

// What an accepted OFFER or ACK granted. Only the server MAC changes after it is made,
// when the server's address has been resolved.
struct DHCPLease {
  // From an OFFER (the server identifier kept) or an ACK (server identifier left zero).
  static std::shared_ptr<DHCPLease> FromMessage(const DHCPDecoder& message, bool offer);

  IPv4Address mServerAddress;      // option 54
  MACAddress mServerMAC;           // zero until resolved
  IPv4Address mServerIdentifier;   // option 54 of an OFFER
  IPv4Address mYourAddress;        // yiaddr
  IPv4Address mNextServerAddress;  // siaddr
  IPv4Address mRelayAgentAddress;  // giaddr
  IPv4Address mRouter;             // option 3 when it holds one address
  IPv4Address mSubnetMask;         // option 1
  std::int64_t mLeaseTime = 0;     // option 51, seconds
  std::uint32_t mTransactionId = 0;
  std::shared_ptr<const DHCPOptions> mOptions;
};

}  // namespace Stack
}  // namespace Calverin
