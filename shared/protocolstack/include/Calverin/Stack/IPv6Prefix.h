#pragma once

#include <Calverin/IPv6Address.h>

#include <cstdint>
#include <ostream>
#include <tuple>

namespace Calverin {
namespace Stack {

// An on-link prefix: an address exactly as it was given (bits beyond the length are kept)
// and a length of 1 to 128 bits.
class IPv6Prefix {
 public:
  // Only a programming error gives a length outside 1..128: received and requested lengths
  // are checked with IsValidLength first.
  IPv6Prefix(const IPv6Address& address, std::uint8_t inPrefixLength);

  static bool IsValidLength(unsigned length) { return length >= 1 && length <= 128; }

  const IPv6Address& getAddress() const { return mAddress; }
  std::uint8_t getLength() const { return mLength; }
  // Whether the first getLength() bits of the address equal the prefix's.
  bool contains(const IPv6Address& address) const { return mAddress.inSubnet(address, mLength); }

  // Longer prefixes first; prefixes of one length by their address bytes.
  friend bool operator<(const IPv6Prefix& a, const IPv6Prefix& b) {
    return std::make_tuple(-int(a.mLength), a.mAddress) < std::make_tuple(-int(b.mLength), b.mAddress);
  }
  friend bool operator==(const IPv6Prefix& a, const IPv6Prefix& b) {
    return a.mLength == b.mLength && a.mAddress == b.mAddress;
  }
  friend bool operator!=(const IPv6Prefix& a, const IPv6Prefix& b) { return !(a == b); }

 private:
  IPv6Address mAddress;
  std::uint8_t mLength;
};

// "<address>/<length in decimal>"
std::ostream& operator<<(std::ostream& os, const IPv6Prefix& prefix);

}  // namespace Stack
}  // namespace Calverin
