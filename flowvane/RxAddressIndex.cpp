#include <Calverin/Engine/RxAddressIndex.h>

#include <Calverin/BigEndian.h>
#include <Calverin/Engine/RxPacket.h>

#include <algorithm>
#include <cstring>

namespace Calverin {

namespace {

constexpr uint16_t kARP = 0x0806;
constexpr uint16_t kIPv6 = 0x86DD;
constexpr unsigned kMaxTags = 4;  // as many as a port's Ethernet layer can demand

bool IsTag(uint16_t type) { return type == 0x8100 || type == 0x88A8; }

// An ARP request for Ethernet and IPv4 addresses: the only kind a port answers.
bool IsEthernetIPv4Request(const uint8_t* arp) {
  static const uint8_t kHeader[8] = {0, 1, 0x08, 0x00, 6, 4, 0, 1};
  return std::memcmp(arp, kHeader, sizeof kHeader) == 0;
}

}  // namespace

const RxAddressIndex::Ports* RxAddressIndex::find(Lock&, const RxPacket& frame) const {
  static const Ports kNone;
  const uint8_t* f = frame.mData;
  const uint32_t length = frame.mLength;
  if (length < 14) return nullptr;
  uint32_t at = 12;
  uint16_t type = Read16(f + at);
  for (unsigned tags = 0; IsTag(type); ++tags) {
    if (tags == kMaxTags) return nullptr;
    at += 4;
    if (length < at + 2) return nullptr;
    type = Read16(f + at);
  }
  const uint8_t* payload = f + at + 2;
  const uint32_t room = length - (at + 2);
  if (type == kARP) {
    if (room < 28 || !IsEthernetIPv4Request(payload)) return nullptr;
    uint32_t target;
    std::memcpy(&target, payload + 24, 4);
    const auto it = mIPv4.find(target);
    return it == mIPv4.end() ? &kNone : &it->second;
  }
  // Solicited-node groups (33:33:ff:..., RFC 4291 §2.7.1) are one address's each: neighbour
  // solicitations go to the ports holding it. Every other group (all-nodes, the MLD routers'
  // groups, groups a client joined) still reaches every port, whose MLD layer counts what it
  // hears; so does a group MAC on a packet to an address, which is no group's.
  if (type == kIPv6 && f[0] == 0x33 && f[1] == 0x33 && f[2] == 0xff) {
    if (room < 40 || payload[24] != 0xff) return nullptr;
    uint64_t mac = 0;
    std::memcpy(&mac, f, 6);
    const auto it = mGroups.find(mac);
    return it == mGroups.end() ? &kNone : &it->second;
  }
  return nullptr;
}

template <typename Key>
void RxAddressIndex::add(std::unordered_map<Key, Ports>& map, Key key, FlowvanePortImpl& port) {
  Ports& ports = map[key];
  if (std::find(ports.begin(), ports.end(), &port) == ports.end()) ports.push_back(&port);
}

template <typename Key>
void RxAddressIndex::remove(std::unordered_map<Key, Ports>& map, Key key, FlowvanePortImpl& port) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  Ports& ports = it->second;
  ports.erase(std::remove(ports.begin(), ports.end(), &port), ports.end());
  if (ports.empty()) map.erase(it);
}

void RxAddressIndex::addIPv4(Lock&, uint32_t address, FlowvanePortImpl& port) { add(mIPv4, address, port); }
void RxAddressIndex::removeIPv4(Lock&, uint32_t address, FlowvanePortImpl& port) { remove(mIPv4, address, port); }
void RxAddressIndex::addGroup(Lock&, uint64_t mac, FlowvanePortImpl& port) { add(mGroups, mac, port); }
void RxAddressIndex::removeGroup(Lock&, uint64_t mac, FlowvanePortImpl& port) { remove(mGroups, mac, port); }

}  // namespace Calverin
