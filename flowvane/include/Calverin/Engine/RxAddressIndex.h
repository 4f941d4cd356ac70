#pragma once

#include <Calverin/Engine/SpinFlag.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Calverin {

class FlowvanePortImpl;
struct RxPacket;

// Which traffic ports of one receive context a group-addressed frame can concern, so that
// the frames one host's stack wants are not offered to every stack:
// - an ARP request goes to the ports whose IPv4 address is its target address;
// - an IPv6 packet to a multicast group, on that group's MAC, goes to the ports that listen
//   to a group on that MAC (solicited-node groups of their addresses, MLD listeners);
// - anything else (ARP replies, all-nodes messages, IPv4 broadcast and multicast, PPPoE
//   discovery, other EtherTypes, frames cut short) goes to every port.
// The ports' stack threads change it and the receive thread reads it, each under the
// index's own flag, never under the receive lock; a port is only in it while it is in the
// context's port group.
class RxAddressIndex {
 public:
  using Lock = std::unique_lock<RxAddressIndex>;
  using Ports = std::vector<FlowvanePortImpl*>;

  void lock() noexcept { mFlag.lock(); }
  void unlock() noexcept { mFlag.unlock(); }

  // The ports that the frame can concern, or null when that is every port. With the lock held.
  const Ports* find(Lock& lock, const RxPacket& frame) const;

  // With the lock held. The IPv4 address in wire order; the MAC in the low six bytes of the
  // word, wire order, as FlowvanePortImpl keeps its own.
  void addIPv4(Lock& lock, uint32_t address, FlowvanePortImpl& port);
  void removeIPv4(Lock& lock, uint32_t address, FlowvanePortImpl& port);
  void addGroup(Lock& lock, uint64_t mac, FlowvanePortImpl& port);
  void removeGroup(Lock& lock, uint64_t mac, FlowvanePortImpl& port);
  bool empty(Lock&) const { return mIPv4.empty() && mGroups.empty(); }

 private:
  template <typename Key>
  static void add(std::unordered_map<Key, Ports>& map, Key key, FlowvanePortImpl& port);
  template <typename Key>
  static void remove(std::unordered_map<Key, Ports>& map, Key key, FlowvanePortImpl& port);

  SpinFlag mFlag;
  std::unordered_map<uint32_t, Ports> mIPv4;
  std::unordered_map<uint64_t, Ports> mGroups;
};

}  // namespace Calverin
