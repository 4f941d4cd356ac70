#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/NeighborCacheEntry.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace Calverin {
namespace Stack {

class NeighborSolicitationDecoder;
class RouterAdvertisementDecoder;

// The IPv6 neighbour cache of one port (RFC 4861 section 5.1), ordered by address. It sends
// nothing and starts no timer; entries leave only through remove() or, when the cache is
// full and a received message or a resolution teaches a new neighbour, by eviction of the
// longest idle one that is neither a router nor being resolved. Entries being resolved do not
// count towards MaxEntries: the layer's pending resolutions bound them. Stack thread only.
class NeighborCache {
 public:
  // So that spoofed senders cannot grow the cache without bound.
  static constexpr std::size_t MaxEntries = 1024;
  // Tells whether a resolution waits for the address; such entries are never evicted.
  using ResolvingPredicate = std::function<bool(const IPv6Address&)>;

  // The address is already in the cache (made from that address).
  CALVERIN_STACK_EXCEPTION_WITH_VALUE(EntryAlreadyExists, IPv6Address);

  explicit NeighborCache(ResolvingPredicate isResolving = ResolvingPredicate());

  // The entry or null; a hit counts as use.
  NeighborCacheEntry* find(const IPv6Address& ip);
  bool has(const IPv6Address& ip) const { return mEntries.count(ip) != 0; }
  // A new Incomplete entry for a resolution; throws EntryAlreadyExists (after a WARNING line).
  NeighborCacheEntry& createIncomplete(const IPv6Address& ip);
  // A resolution has just succeeded: brings the entries not being resolved back to MaxEntries.
  void resolved();
  void remove(const IPv6Address& ip) { mEntries.erase(ip); }

  // Learns the solicitor's link-layer address from its source link-layer address option.
  void update_from_neighbor_solicitation(const NeighborSolicitationDecoder& solicitation);
  // Learns a validated advertisement's router, with its link-layer address when it gives one.
  void update_from_router_advertisement(const RouterAdvertisementDecoder& advertisement);

  // The addresses of the router entries, ascending.
  std::vector<IPv6Address> getRouters() const;

  std::size_t size() const { return mEntries.size(); }
  const std::map<IPv6Address, NeighborCacheEntry>& getEntries() const { return mEntries; }

 private:
  // Enters a neighbour taught by a received message; false when the cache is full of
  // entries it may not evict.
  bool insertLearnt(const NeighborCacheEntry& entry);
  bool evictIdle();
  // The entries that no resolution is waiting for.
  std::size_t settledCount() const;
  void touch(NeighborCacheEntry& entry) { entry.mLastActivity = ++mActivity; }

  std::map<IPv6Address, NeighborCacheEntry> mEntries;
  ResolvingPredicate mIsResolving;
  std::uint64_t mActivity = 0;
};

}  // namespace Stack
}  // namespace Calverin
