#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6AddressGroup.h>
#include <Calverin/Stack/IPv6InterfaceAddress.h>
#include <Calverin/Stack/IPv6Lifetime.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

class IPv6PrefixList;

// The four address sets of one IPv6 layer: the link-local address, the manual, the stateless
// and the DHCP-assigned addresses. Searches over all of them go link-local, manual, DHCP,
// stateless.
class IPv6InterfaceAddresses {
 public:
  using TimePoint = IPv6TimePoint;

  // One candidate source address of a selection, and the order that ranks it.
  struct SourceIPCandidate {
    IPv6Address mAddress;
    std::int32_t mScope;
    std::int32_t mDestinationScope;
    bool mDeprecated;
    std::int32_t mCommonPrefixLength;

    // Better: a scope that reaches the destination's, then the smaller distance between the
    // two scopes, then not deprecated, then the longer common prefix.
    bool operator>(const SourceIPCandidate& other) const;
  };

  // A placeholder until the layer knows its link-local address.
  IPv6InterfaceAddresses() : IPv6InterfaceAddresses(IPv6Address()) {}
  // The link-local address, preferred for ever; the three groups empty.
  explicit IPv6InterfaceAddresses(const IPv6Address& linkLocal)
      : mLinkLocal(linkLocal, IPv6AddressState::Preferred, IPv6Never, IPv6Never) {}

  // The scope of an address: a multicast group's own, 1 loopback, 2 link-local (fe80::/10),
  // 5 site-local (fec0::/10), 8 unique local (fc00::/7), 14 otherwise.
  static std::int32_t GetScope(const IPv6Address& address);

  // The link-local record when the address is it (unchecked), else the first usable record
  // of the manual, DHCP and stateless groups (IPv6AddressGroup::find).
  const IPv6InterfaceAddress* find(const IPv6Address& address, TimePoint now) const;
  // Replaces any manual record of the address by a tentative one that never expires.
  const IPv6InterfaceAddress& insertManual(const IPv6Address& address, TimePoint now);

  // The source of packets to the destination: the destination itself when it is one of
  // these addresses (tentative ones included), else the best candidate by the order above,
  // ties kept in collection order (link-local, manual, DHCP, stateless, each ascending).
  // Invalid records take no part; the common prefix of a candidate counts only as far as an
  // on-link prefix of the candidate reaches.
  IPv6Address selectSourceIPImpl(const IPv6Address& destination, const IPv6PrefixList& prefixList,
                                 TimePoint now) const;

  const IPv6InterfaceAddress& getLinkLocal() const { return mLinkLocal; }
  IPv6AddressGroup& getManual() { return mManual; }
  const IPv6AddressGroup& getManual() const { return mManual; }
  IPv6AddressGroup& getStateless() { return mStateless; }
  const IPv6AddressGroup& getStateless() const { return mStateless; }
  IPv6AddressGroup& getDHCP() { return mDHCP; }
  const IPv6AddressGroup& getDHCP() const { return mDHCP; }

 private:
  IPv6InterfaceAddress mLinkLocal;
  IPv6AddressGroup mManual;
  IPv6AddressGroup mStateless;
  IPv6AddressGroup mDHCP;
};

}  // namespace Stack
}  // namespace Calverin
