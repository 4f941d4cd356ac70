/*
 * Keeps IPv4-to-MAC mappings in a vector capped at MaxEntries, each entry with an expiry time and
 * a state. insert adds or refreshes an entry as Valid with expiry now + Lifetime. lookup still
 * answers after expiry and turns Expired into ExpiredButUsed. cleanup removes entries left Expired
 * by the previous sweep, marks newly expired Valid ones Expired and reports expired-but-used
 * addresses for the caller to refresh. An entry that is not used therefore survives one sweep past
 * its expiry.
 */
#include <Calverin/Stack/ARPCache.h>

#include <Calverin/Logging/LogHelper.h>

#include <algorithm>

namespace Calverin {
namespace Stack {

constexpr std::chrono::seconds ARPCache::Lifetime;
constexpr std::size_t ARPCache::MaxEntries;

namespace {
// Linear search by IP that returns end() when the IP is absent; the cap of MaxEntries keeps the
// scan bounded.
auto FindEntry(std::vector<ARPCacheEntry>& entries, const IPv4Address& ip) {
  return std::find_if(entries.begin(), entries.end(), [&](const ARPCacheEntry& e) { return e.ip == ip; });
}
}  // namespace

void ARPCache::insert(const IPv4Address& ip, const MACAddress& mac, Clock::time_point now) {
  const auto expiry = now + Lifetime;
  auto it = FindEntry(mEntries, ip);
  if (it == mEntries.end()) {
    // With MaxEntries entries already present, a new IP first removes one entry, so the size never
    // exceeds MaxEntries.
    if (mEntries.size() >= MaxEntries) {
      // A full cache gives up the entry closest to expiry.
      mEntries.erase(std::min_element(mEntries.begin(), mEntries.end(), [](const ARPCacheEntry& a, const ARPCacheEntry& b) {
        return a.expiry < b.expiry;
      }));
    }
    mEntries.push_back(ARPCacheEntry{ip, mac, ARPCacheEntry::Valid, expiry});
    return;
  }
  // An existing entry is refreshed in place whatever its state, so a re-learnt mapping restarts
  // its full lifetime as Valid.
  it->mac = mac;
  it->expiry = expiry;
  it->state = ARPCacheEntry::Valid;
}

void ARPCache::remove(const IPv4Address& ip) {
  mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(), [&](const ARPCacheEntry& e) { return e.ip == ip; }),
                 mEntries.end());
}

void ARPCache::cleanup(Clock::time_point now, std::vector<IPv4Address>& toRefresh) {
  // Removing comes before marking, so an entry marked Expired below survives until the next sweep,
  // which gives lookup one interval to flag it as used.
  mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(),
                                [](const ARPCacheEntry& e) { return e.state == ARPCacheEntry::Expired; }),
                 mEntries.end());
  for (auto& e : mEntries) {
    // An entry whose expiry equals now is not yet treated as expired.
    if (!(e.expiry < now)) continue;
    switch (e.state) {
      case ARPCacheEntry::Valid: e.state = ARPCacheEntry::Expired; break;
      // The entry keeps its state, so it is reported on every sweep until the caller reinserts or
      // removes it.
      case ARPCacheEntry::ExpiredButUsed: toRefresh.push_back(e.ip); break;
      // Expired entries were erased above, so reaching this case means one was missed.
      case ARPCacheEntry::Expired: FV_LOG(ERROR) << "ARPCacheEntry::Expired found!"; break;
      default: break;
    }
  }
}

boost::optional<MACAddress> ARPCache::lookup(const IPv4Address& ip) {
  auto it = FindEntry(mEntries, ip);
  if (it == mEntries.end()) return boost::none;
  // An expired mapping still answers, so traffic keeps flowing, and is marked for the next
  // sweep to refresh.
  if (it->state == ARPCacheEntry::Expired) it->state = ARPCacheEntry::ExpiredButUsed;
  return it->mac;
}

void ARPCache::printStats() const {
  const auto now = Clock::now();
  for (const auto& e : mEntries) {
    // The remaining seconds are negative for entries already past expiry.
    FV_LOG(TRACE) << static_cast<const void*>(this) << " ARP Entry: RemoteIP=" << e.ip << " RemoteMAC=" << e.mac
                  << " expires_after=" << std::chrono::duration_cast<std::chrono::seconds>(e.expiry - now).count()
                  << " seconds";
  }
}

}  // namespace Stack
}  // namespace Calverin
