/*
 * Keeps neighbour entries in a map keyed by IPv6 address, and every lookup or insert stamps the
 * entry as recently used. Entries learnt from solicitations and advertisements are bounded by
 * MaxEntries, counting only settled entries, those the predicate does not report as resolving.
 * When the cache is full, the least recently used settled entry that is not a router is removed.
 * This code never evicts routers, and getRouters reports them.
 */
#include <Calverin/Stack/NeighborCache.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/NeighborSolicitationDecoder.h>
#include <Calverin/Stack/RouterAdvertisementDecoder.h>

#include <limits>

namespace Calverin {
namespace Stack {

constexpr std::size_t NeighborCache::MaxEntries;

NeighborCache::NeighborCache(ResolvingPredicate isResolving) : mIsResolving(std::move(isResolving)) {}

// A lookup counts as use: it refreshes recency and so delays eviction.
NeighborCacheEntry* NeighborCache::find(const IPv6Address& ip) {
  const auto it = mEntries.find(ip);
  if (it == mEntries.end()) return nullptr;
  touch(it->second);
  return &it->second;
}

// Throws EntryAlreadyExists for an address already cached.
NeighborCacheEntry& NeighborCache::createIncomplete(const IPv6Address& ip) {
  if (has(ip)) {
    FV_LOG(WARNING) << "NeighborCache:" << __LINE__ << ": throw EntryAlreadyExists(" << ip << ")";
    throw EntryAlreadyExists(ip);
  }
  // Entries being resolved push nothing out: the layer's pending resolutions bound them, and a
  // flood of next hops that never answer must not cost a neighbour already resolved. Room is
  // made once a resolution succeeds (resolved).
  NeighborCacheEntry& entry = mEntries.emplace(ip, NeighborCacheEntry(ip)).first->second;
  touch(entry);
  return entry;
}

// Only solicitations carrying a source link-layer address teach anything. A known entry takes the
// address and turns STALE if it changed. An unknown one is inserted STALE, unless the cache is
// full of routers and resolving entries.
void NeighborCache::update_from_neighbor_solicitation(const NeighborSolicitationDecoder& solicitation) {
  const auto mac = solicitation.getLinkLayerAddress(NeighborDiscoveryMessage::SourceLinkLayerAddress);
  if (!mac) return;
  const IPv6Address source = solicitation.getSource();
  if (source == IPv6Address()) return;  // another host's duplicate-address probe
  if (NeighborCacheEntry* entry = find(source)) {
    entry->updateLinkLayerAddress(*mac);
    return;
  }
  NeighborCacheEntry entry(source);
  entry.updateLinkLayerAddress(*mac);
  insertLearnt(entry);
}

// The sender is marked as a router whether or not its address is given; a new entry without one
// stays INCOMPLETE.
void NeighborCache::update_from_router_advertisement(const RouterAdvertisementDecoder& advertisement) {
  const auto mac = advertisement.getLinkLayerAddress(NeighborDiscoveryMessage::SourceLinkLayerAddress);
  const IPv6Address source = advertisement.getSource();
  if (NeighborCacheEntry* entry = find(source)) {
    if (mac) entry->updateLinkLayerAddress(*mac);
    entry->mIsRouter = true;
    return;
  }
  NeighborCacheEntry entry = mac ? NeighborCacheEntry(source, *mac) : NeighborCacheEntry(source);
  entry.mIsRouter = true;
  insertLearnt(entry);
}

std::vector<IPv6Address> NeighborCache::getRouters() const {
  std::vector<IPv6Address> routers;
  for (const auto& [ip, entry] : mEntries)
    if (entry.mIsRouter) routers.push_back(ip);
  return routers;
}

// Evicts one entry at a time until at most MaxEntries are settled or nothing can go; e.g.
// MaxEntries + 2 settled entries take two evictions.
void NeighborCache::resolved() {
  for (std::size_t settled = settledCount(); settled > MaxEntries && evictIdle(); --settled) {
  }
}

// Below MaxEntries the total is returned uncounted, since settled entries never exceed it; with no
// predicate every entry counts.
std::size_t NeighborCache::settledCount() const {
  if (mEntries.size() < MaxEntries || !mIsResolving) return mEntries.size();
  std::size_t settled = 0;
  for (const auto& entry : mEntries) settled += !mIsResolving(entry.first);
  return settled;
}

// When the cache is full and nothing can be evicted, stores nothing and returns false.
bool NeighborCache::insertLearnt(const NeighborCacheEntry& entry) {
  if (settledCount() >= MaxEntries && !evictIdle()) return false;
  touch(mEntries.emplace(entry.mRemoteIP, entry).first->second);
  return true;
}

// A full scan for the smallest mLastActivity that skips routers and resolving entries; on a tie
// the first one seen is kept.
bool NeighborCache::evictIdle() {
  auto oldest = mEntries.end();
  std::uint64_t oldestActivity = std::numeric_limits<std::uint64_t>::max();
  for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
    const NeighborCacheEntry& entry = it->second;
    if (entry.mIsRouter || entry.mLastActivity >= oldestActivity) continue;
    if (mIsResolving && mIsResolving(entry.mRemoteIP)) continue;
    oldest = it;
    oldestActivity = entry.mLastActivity;
  }
  if (oldest == mEntries.end()) return false;
  mEntries.erase(oldest);
  return true;
}

}  // namespace Stack
}  // namespace Calverin
