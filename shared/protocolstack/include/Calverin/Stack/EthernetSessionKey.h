#pragma once

#include <Calverin/MACAddress.h>
#include <Calverin/Stack/EtherType.h>

#include <cstdint>
#include <cstring>

namespace Calverin {
namespace Stack {

// The key of an Ethernet session: the peer MAC (6 bytes) followed by the EtherType (2 bytes,
// network order), packed into one 64-bit value so that table lookups compare integers.
class EthernetSessionKey {
 public:
  EthernetSessionKey(const MACAddress& peer, EtherType type) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, peer.data(), 6);
    const std::uint16_t t = type.getValue();
    std::memcpy(bytes + 6, &t, 2);
    std::memcpy(&mValue, bytes, 8);
  }
  // From a frame: the 6 bytes at `mac` and the 2 bytes at `etherType`, as they stand.
  EthernetSessionKey(const std::uint8_t* mac, const std::uint8_t* etherType) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, mac, 6);
    std::memcpy(bytes + 6, etherType, 2);
    std::memcpy(&mValue, bytes, 8);
  }

  std::uint64_t getValue() const { return mValue; }
  MACAddress getPeer() const {
    MACAddress::Bytes b;
    std::memcpy(b.data(), &mValue, 6);
    return MACAddress(b);
  }
  EtherType getEtherType() const {
    std::uint16_t t;
    std::memcpy(&t, reinterpret_cast<const std::uint8_t*>(&mValue) + 6, 2);
    return EtherType::FromNetwork(t);
  }

  friend bool operator==(const EthernetSessionKey& a, const EthernetSessionKey& b) { return a.mValue == b.mValue; }
  friend bool operator<(const EthernetSessionKey& a, const EthernetSessionKey& b) { return a.mValue < b.mValue; }

 private:
  std::uint64_t mValue = 0;
};

}  // namespace Stack
}  // namespace Calverin
