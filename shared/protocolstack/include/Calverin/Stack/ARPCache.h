#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/ARPCacheEntry.h>

#include <boost/optional.hpp>

#include <chrono>
#include <vector>

namespace Calverin {
namespace Stack {

// The ARP cache of one port: a flat vector in the order addresses were first learned, at
// most one entry per address, searched linearly (a host has a handful of neighbours).
// An entry lives 120 s; the owner's periodic cleanup ages it (Valid -> Expired -> removed)
// and lists the expired entries that were used meanwhile for a refresh.
class ARPCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds Lifetime{120};
  // Learning a new address while this many are held first forgets the one learned or
  // refreshed longest ago, so that spoofed senders cannot grow the cache without bound.
  static constexpr std::size_t MaxEntries = 1024;

  ARPCache() = default;

  // Learns or relearns a mapping: Valid, expiring Lifetime after `now`, at its old place
  // (a new one at the end, after making room when the cache is full).
  void insert(const IPv4Address& ip, const MACAddress& mac, Clock::time_point now);
  // Forgets the address; an unknown one changes nothing.
  void remove(const IPv4Address& ip);
  // Drops Expired entries, then marks Valid entries past their expiry Expired and appends the
  // ExpiredButUsed ones past their expiry to toRefresh.
  void cleanup(Clock::time_point now, std::vector<IPv4Address>& toRefresh);
  // The MAC of an address whatever its state (an expired entry still answers); a hit on an
  // Expired entry marks it ExpiredButUsed.
  boost::optional<MACAddress> lookup(const IPv4Address& ip);
  // One TRACE line per entry.
  void printStats() const;

  const std::vector<ARPCacheEntry>& getEntries() const { return mEntries; }
  std::vector<ARPCacheEntry>& getEntries() { return mEntries; }
  std::size_t size() const { return mEntries.size(); }

 private:
  std::vector<ARPCacheEntry> mEntries;
};

}  // namespace Stack
}  // namespace Calverin
