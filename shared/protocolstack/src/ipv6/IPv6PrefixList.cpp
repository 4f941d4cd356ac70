/*
 * Keeps on-link prefixes with their expiry times. Prefixes added by set are configured; those
 * added by learn are also tracked in mLearnt, and only these count against learn's bound. Expired
 * entries are dropped lazily: on every lookup, or when the learnt set is full.
 */
#include <Calverin/Stack/IPv6PrefixList.h>

namespace Calverin {
namespace Stack {

void IPv6PrefixList::set(const IPv6Prefix& prefix, TimePoint validUntil) {
  mEntries[prefix] = validUntil;
  // A configured prefix stops counting as learnt, which frees a place under learn's bound.
  mLearnt.erase(prefix);
}

bool IPv6PrefixList::learn(const IPv6Prefix& prefix, TimePoint validUntil, std::size_t bound, TimePoint now) {
  const auto known = mEntries.find(prefix);
  if (known != mEntries.end()) {
    // A known prefix, configured or learnt, only gets the new time and takes no new place under
    // the bound.
    known->second = validUntil;
    return true;
  }
  // The sweep runs only when the set is full. With a bound of 2 and two learnt prefixes, a third
  // is added only if one of them has expired.
  if (mLearnt.size() >= bound) drop_expired(now);
  if (mLearnt.size() >= bound) return false;
  mEntries.emplace(prefix, validUntil);
  mLearnt.insert(prefix);
  return true;
}

// Every entry whose time is at or before now goes, configured ones included; an entry whose time
// equals now already counts as expired.
void IPv6PrefixList::drop_expired(TimePoint now) const {
  for (auto it = mEntries.begin(); it != mEntries.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    mLearnt.erase(it->first);
    it = mEntries.erase(it);
  }
}

boost::optional<IPv6Prefix> IPv6PrefixList::performLongestPrefixMatch(const IPv6Address& address,
                                                                      TimePoint now) const {
  drop_expired(now);
  // Longer prefixes come first, so the first that contains the address is the longest.
  for (const auto& entry : mEntries)
    if (entry.first.contains(address)) return entry.first;
  return boost::none;
}

}  // namespace Stack
}  // namespace Calverin
