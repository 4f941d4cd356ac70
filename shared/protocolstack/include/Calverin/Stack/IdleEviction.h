#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace Calverin {
namespace Stack {

// The `count` longest idle sessions of a table that `evictable` allows to go (oldest
// mLastActivity first). Tables that received traffic fills evict a batch at a time when
// they reach their cap, so that spoofed sources cannot exhaust memory and the scan cost
// spreads over many insertions.
template <typename Map, typename Predicate>
auto CollectIdleSessions(const Map& sessions, std::size_t count, Predicate evictable) {
  using Pointer = typename Map::mapped_type;
  std::vector<Pointer> candidates;
  for (const auto& entry : sessions)
    if (evictable(*entry.second)) candidates.push_back(entry.second);
  const std::size_t n = std::min(count, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n), candidates.end(),
                    [](const Pointer& a, const Pointer& b) { return a->mLastActivity < b->mLastActivity; });
  candidates.resize(n);
  return candidates;
}

}  // namespace Stack
}  // namespace Calverin
