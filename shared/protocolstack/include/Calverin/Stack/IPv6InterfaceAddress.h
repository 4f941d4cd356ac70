#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6Lifetime.h>

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The life of one configured address (RFC 4862): tentative until duplicate-address detection
// clears it, preferred, deprecated once its preferred lifetime has passed, invalid once its
// valid lifetime has.
enum class IPv6AddressState : std::int32_t {
  Tentative = 0,
  Preferred = 1,
  Deprecated = 2,
  Invalid = 3,
};

std::ostream& operator<<(std::ostream& os, IPv6AddressState state);

// One configured IPv6 address with its state and lifetimes. Records are ordered by address
// alone; the state and times are applied lazily (checkLifetimes) wherever a record is read,
// so they may change on a record that its set holds as a constant.
struct IPv6InterfaceAddress {
  using TimePoint = IPv6TimePoint;

  IPv6InterfaceAddress(const IPv6Address& address, IPv6AddressState state, TimePoint preferredUntil = IPv6Never,
                       TimePoint validUntil = IPv6Never)
      : mAddress(address), mState(state), mPreferredUntil(preferredUntil), mValidUntil(validUntil) {}

  bool isTentative() const { return mState == IPv6AddressState::Tentative; }
  bool isInvalid() const { return mState == IPv6AddressState::Invalid; }
  // Preferred turns deprecated once preferred-until is earlier than now, deprecated turns
  // invalid once valid-until is (both at one call when both have passed), each with its
  // WARNING line. Tentative and invalid records never change.
  void checkLifetimes(TimePoint now) const;

  friend bool operator<(const IPv6InterfaceAddress& a, const IPv6InterfaceAddress& b) {
    return a.mAddress < b.mAddress;
  }

  IPv6Address mAddress;
  mutable IPv6AddressState mState;
  mutable TimePoint mPreferredUntil;
  mutable TimePoint mValidUntil;
};

}  // namespace Stack
}  // namespace Calverin
