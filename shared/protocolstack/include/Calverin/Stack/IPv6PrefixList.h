#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6Lifetime.h>
#include <Calverin/Stack/IPv6Prefix.h>

#include <boost/optional.hpp>

#include <cstddef>
#include <map>

namespace Calverin {
namespace Stack {

// The on-link prefixes of one IPv6 layer, each valid until its own instant: those of manual
// addresses never expire, those of router advertisements when their valid lifetime runs out.
// Expired entries are dropped by the next match.
class IPv6PrefixList {
 public:
  using TimePoint = IPv6TimePoint;
  using Entries = std::map<IPv6Prefix, TimePoint>;

  // Enters the prefix, or gives the entry already there the new valid-until.
  void set(const IPv6Prefix& prefix, TimePoint validUntil) { mEntries[prefix] = validUntil; }

  // The longest prefix that contains the address (of several that long, the lowest address),
  // empty when none does. First drops every entry whose valid-until is not later than now:
  // the list changes although the match does not change what the list means.
  boost::optional<IPv6Prefix> performLongestPrefixMatch(const IPv6Address& address, TimePoint now) const;

  const Entries& getEntries() const { return mEntries; }
  std::size_t size() const { return mEntries.size(); }

 private:
  mutable Entries mEntries;
};

}  // namespace Stack
}  // namespace Calverin
