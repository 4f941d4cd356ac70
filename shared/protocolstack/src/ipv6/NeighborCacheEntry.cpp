#include <Calverin/Stack/NeighborCacheEntry.h>

#include <Calverin/Stack/FatalCheck.h>

#include <Calverin/Logging/LogHelper.h>

namespace Calverin {
namespace Stack {

NeighborCacheEntry::NeighborCacheEntry(const IPv6Address& ip)
    : mRemoteIP(ip), mRemoteMAC(), mState(Incomplete), mReachableUntil() {
  CALVERIN_STACK_FATAL_CHECK(ip != IPv6Address());
}

NeighborCacheEntry::NeighborCacheEntry(const IPv6Address& ip, const MACAddress& mac)
    : mRemoteIP(ip), mRemoteMAC(mac), mState(Stale), mReachableUntil() {
  CALVERIN_STACK_FATAL_CHECK(ip != IPv6Address());
}

NeighborCacheEntryState NeighborCacheEntry::getState(TimePoint now) {
  if (mState != Reachable) return mState;
  // REACHABLE lapses to STALE once ReachableTime passes without a confirmation (RFC 4861 §7.3.3).
  if (mReachableUntil >= now) return Reachable;
  FV_LOG(INFO) << "Neighbor cache entry is expired: " << mRemoteIP << " (MAC: " << mRemoteMAC << ")";
  mState = Stale;
  return Stale;
}

void NeighborCacheEntry::setReacheable(std::chrono::milliseconds reachableTime, const MACAddress& mac) {
  mRemoteMAC = mac;
  setReacheableImpl(reachableTime);
}

void NeighborCacheEntry::setReacheable(std::chrono::milliseconds reachableTime) {
  // Nor is there in Probe when the entry never learnt an address.
  if (isIncomplete() || mRemoteMAC == MACAddress()) {
    FV_LOG(WARNING) << "Received reachability confirmation during INCOMPLETE state without a target link-layer "
                       "address option.";
    return;
  }
  setReacheableImpl(reachableTime);
}

void NeighborCacheEntry::setReacheableImpl(std::chrono::milliseconds reachableTime) {
  mState = Reachable;
  const TimePoint now = Clock::now();
  // A ReachableTime of 0 leaves the entry stale at once.
  mReachableUntil = reachableTime.count() != 0 ? now + reachableTime : now - std::chrono::seconds(1);
}

void NeighborCacheEntry::updateLinkLayerAddress(const MACAddress& mac) {
  if (mac == mRemoteMAC) return;
  mRemoteMAC = mac;
  // A changed link-layer address makes the entry STALE (RFC 4861 §7.2.3, §7.3.3).
  mState = Stale;
}

}  // namespace Stack
}  // namespace Calverin
