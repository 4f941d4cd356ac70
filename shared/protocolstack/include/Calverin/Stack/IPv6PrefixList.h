#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6Lifetime.h>
#include <Calverin/Stack/IPv6Prefix.h>

#include <boost/optional.hpp>

#include <cstddef>
#include <map>
#include <set>

namespace Calverin {
namespace Stack {

// The on-link prefixes of one IPv6 layer, each valid until its own instant: those of manual
// addresses never expire, those of router advertisements when their valid lifetime runs out.
// Expired entries are dropped by the next match. Prefixes that routers taught are counted
// apart, so that their number can be bounded without touching those of manual addresses.
class IPv6PrefixList {
 public:
  using TimePoint = IPv6TimePoint;
  using Entries = std::map<IPv6Prefix, TimePoint>;

  // Enters the prefix, or gives the entry already there the new valid-until. A prefix set so
  // is no longer counted as taught by a router.
  void set(const IPv6Prefix& prefix, TimePoint validUntil);
  // A prefix that a router advertised: set() for one already on the list; a new one is entered
  // only while fewer than `bound` taught prefixes are (expired entries are dropped first), and
  // false tells that it was refused.
  bool learn(const IPv6Prefix& prefix, TimePoint validUntil, std::size_t bound, TimePoint now);

  // The longest prefix that contains the address (of several that long, the lowest address),
  // empty when none does. First drops every entry whose valid-until is not later than now:
  // the list changes although the match does not change what the list means.
  boost::optional<IPv6Prefix> performLongestPrefixMatch(const IPv6Address& address, TimePoint now) const;

  const Entries& getEntries() const { return mEntries; }
  std::size_t size() const { return mEntries.size(); }
  std::size_t learntCount() const { return mLearnt.size(); }

 private:
  void drop_expired(TimePoint now) const;

  mutable Entries mEntries;
  mutable std::set<IPv6Prefix> mLearnt;
};

}  // namespace Stack
}  // namespace Calverin
