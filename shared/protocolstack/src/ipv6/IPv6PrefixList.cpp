#include <Calverin/Stack/IPv6PrefixList.h>

namespace Calverin {
namespace Stack {

boost::optional<IPv6Prefix> IPv6PrefixList::performLongestPrefixMatch(const IPv6Address& address,
                                                                      TimePoint now) const {
  for (auto it = mEntries.begin(); it != mEntries.end();) it = it->second <= now ? mEntries.erase(it) : std::next(it);
  // Longer prefixes come first, so the first that contains the address is the longest.
  for (const auto& entry : mEntries)
    if (entry.first.contains(address)) return entry.first;
  return boost::none;
}

}  // namespace Stack
}  // namespace Calverin
