#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/NeighborCacheEntryState.h>

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {

// One neighbour of the port: its link-layer address, its reachability and whether it is a
// router. Time is applied lazily: a Reachable entry turns Stale on the first read after its
// reachable time has run out.
class NeighborCacheEntry {
 public:
  using Clock = std::chrono::system_clock;
  using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

  // Incomplete, no link-layer address known. The unspecified address is a programming error.
  explicit NeighborCacheEntry(const IPv6Address& ip);
  // Stale: the address is known but not confirmed.
  NeighborCacheEntry(const IPv6Address& ip, const MACAddress& mac);

  // The stored state, after turning an expired Reachable entry Stale (logged once at INFO).
  NeighborCacheEntryState getState() { return getState(Clock::now()); }
  // The same, read at `now`.
  NeighborCacheEntryState getState(TimePoint now);
  bool isReachable() { return getState() == Reachable; }
  bool isIncomplete() { return getState() == Incomplete; }

  // A confirmation with the neighbour's link-layer address.
  void setReacheable(std::chrono::milliseconds reachableTime, const MACAddress& mac);
  // A confirmation without one: refused (WARNING) while Incomplete or without a known address,
  // as there is nothing to confirm.
  void setReacheable(std::chrono::milliseconds reachableTime);
  // Reachable until now + reachableTime; a time of 0 makes it read Stale at once.
  void setReacheableImpl(std::chrono::milliseconds reachableTime);
  void setProbeState() { mState = Probe; }
  // A different address than the stored one makes the entry Stale with the new address.
  void updateLinkLayerAddress(const MACAddress& mac);

  IPv6Address mRemoteIP;
  MACAddress mRemoteMAC;
  NeighborCacheEntryState mState;
  TimePoint mReachableUntil;
  bool mIsRouter = false;
  // When the cache last learnt or used the entry (the cache's own counter): the full cache
  // forgets the longest idle neighbour first.
  std::uint64_t mLastActivity = 0;
};

}  // namespace Stack
}  // namespace Calverin
