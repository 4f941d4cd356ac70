/*
 * Tests the receive-side index that decides which ports a frame goes to. Ports file IPv4 addresses
 * and group MACs under a lock. find reads ARP requests and IPv6 frames sent to group MACs and
 * returns the ports filed under the target. It returns an empty list when nobody matches, or null
 * when it cannot resolve the frame, meaning every port. The fake ports are addresses inside a
 * small array, so Found can turn them back into numbers. The test files, changes and removes
 * entries in three stages and checks delivery after each one.
 */
#include <Calverin/Engine/RxAddressIndex.h>
#include <Calverin/Engine/RxPacket.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace Calverin {
namespace {

using Bytes = std::vector<uint8_t>;

// Ports are only compared, never used: any distinct addresses do.
std::array<char, 4> gPortStorage;
// Valid for n from 0 to 3; Found subtracts the array start to get n back.
FlowvanePortImpl& Port(int n) { return *reinterpret_cast<FlowvanePortImpl*>(&gPortStorage[n]); }

uint32_t Wire(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t word;
  // The bytes are copied in the given order, so the word holds the address in wire layout whatever
  // the host byte order, matching how Arp copies it into the frame.
  std::memcpy(&word, bytes, 4);
  return word;
}

uint64_t Mac(std::initializer_list<uint8_t> bytes) {
  uint64_t word = 0;
  // The six bytes go into the first six memory bytes of the word; the last two stay 0.
  std::memcpy(&word, Bytes(bytes).data(), 6);
  return word;
}

// A frame to `destination` with the tags (TPIDs, outermost first), EtherType and payload.
Bytes Frame(const Bytes& destination, std::initializer_list<uint16_t> tags, uint16_t type, const Bytes& payload) {
  Bytes f = destination;
  // A fixed source MAC, then each tag as its TPID plus TCI 0x0005, then the EtherType.
  f.insert(f.end(), {0x02, 0, 0, 0, 0, 0x99});
  for (uint16_t tpid : tags) f.insert(f.end(), {uint8_t(tpid >> 8), uint8_t(tpid), 0x00, 0x05});
  f.insert(f.end(), {uint8_t(type >> 8), uint8_t(type)});
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

const Bytes kBroadcast(6, 0xff);

Bytes Arp(uint16_t operation, uint32_t target) {
  // Ethernet hardware type, IPv4 protocol type, address lengths 6 and 4, then the operation: 1
  // asks, 2 answers.
  Bytes a = {0, 1, 0x08, 0x00, 6, 4, uint8_t(operation >> 8), uint8_t(operation)};
  a.insert(a.end(), {0x02, 0, 0, 0, 0, 0x99, 10, 0, 0, 99});  // sender
  // A zeroed target MAC; the target IPv4 address follows in memory order.
  a.insert(a.end(), 6, 0);
  const uint8_t* t = reinterpret_cast<const uint8_t*>(&target);
  a.insert(a.end(), t, t + 4);
  return a;
}

// An IPv6 header to the address whose first byte is given and whose last three are 0x00 0x12 n.
Bytes IPv6To(uint8_t first, uint8_t n) {
  // Version 6, next header 58 (ICMPv6) and hop limit 255; of the destination, only bytes 24 and 37
  // to 39 are set and the rest stay zero.
  Bytes h(40, 0);
  h[0] = 0x60;
  h[6] = 58;
  h[7] = 255;
  h[24] = first;
  h[37] = 0xff;
  h[38] = 0x12;
  h[39] = n;
  return h;
}

Bytes SolicitedMac(uint8_t n) { return {0x33, 0x33, 0xff, 0x00, 0x12, n}; }

// The ports found, or {-1} for every port.
std::vector<int> Found(RxAddressIndex& index, const Bytes& frame) {
  RxPacket packet;
  packet.mData = frame.data();
  packet.mLength = static_cast<uint32_t>(frame.size());
  RxAddressIndex::Lock lock(index);
  const RxAddressIndex::Ports* ports = index.find(lock, packet);
  // A null result is reported as {-1} so it stays distinct from an empty list, which means the
  // index matched no port.
  if (!ports) return {-1};
  std::vector<int> found;
  // Ports come back in the order the index holds them, and the later stages check that order.
  for (FlowvanePortImpl* port : *ports) found.push_back(static_cast<int>(reinterpret_cast<char*>(port) - &gPortStorage[0]));
  return found;
}

const std::vector<int> kEveryone{-1};

// Which ports a frame reaches as the ports' addresses and groups change.
TEST(RxAddressIndex, FramesReachThePortsFiledUnderTheirTarget) {
  RxAddressIndex index;
  const uint32_t a1 = Wire(10, 0, 0, 1), a2 = Wire(10, 0, 0, 2);
  const auto change = [&](auto step) {
    RxAddressIndex::Lock lock(index);
    step(lock);
  };
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<int> ports;
  };
  const auto check = [&](const char* stage, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Found(index, c.frame), c.ports) << stage << ": " << c.name;
  };

  change([&](RxAddressIndex::Lock& l) {
    index.addIPv4(l, a1, Port(0));
    index.addIPv4(l, a2, Port(1));
    // Filing one address for several ports yields a list of all of them.
    index.addIPv4(l, a2, Port(2));  // the same address on two VLANs
    index.addIPv4(l, a2, Port(2));  // told twice, filed once
    index.addGroup(l, Mac({0x33, 0x33, 0xff, 0x00, 0x12, 1}), Port(0));
    index.addGroup(l, Mac({0x33, 0x33, 0xff, 0x00, 0x12, 2}), Port(3));
  });
  // The frame goes to every port when the index gives up: more than four tags, an ARP reply, a
  // request one byte short, or a hardware type other than Ethernet (f[15] is the low byte of that
  // field). The same holds for a group MAC with a non-multicast IPv6 destination. IPv4, PPPoE
  // discovery, runts and the all-nodes and MLDv2 groups also reach everyone.
  check("filed", {
      {"request for the first address", Frame(kBroadcast, {}, 0x0806, Arp(1, a1)), {0}},
      {"request for the shared address", Frame(kBroadcast, {}, 0x0806, Arp(1, a2)), {1, 2}},
      {"request for nobody's address", Frame(kBroadcast, {}, 0x0806, Arp(1, Wire(10, 0, 0, 3))), {}},
      {"tagged request", Frame(kBroadcast, {0x88A8, 0x8100}, 0x0806, Arp(1, a1)), {0}},
      {"four tags", Frame(kBroadcast, {0x8100, 0x8100, 0x8100, 0x8100}, 0x0806, Arp(1, a1)), {0}},
      {"five tags", Frame(kBroadcast, {0x8100, 0x8100, 0x8100, 0x8100, 0x8100}, 0x0806, Arp(1, a1)), kEveryone},
      {"reply", Frame(kBroadcast, {}, 0x0806, Arp(2, a1)), kEveryone},
      {"request cut short", [&] { Bytes f = Frame(kBroadcast, {}, 0x0806, Arp(1, a1)); f.pop_back(); return f; }(),
       kEveryone},
      {"request for other hardware", [&] { Bytes f = Frame(kBroadcast, {}, 0x0806, Arp(1, a1)); f[15] = 6; return f; }(),
       kEveryone},
      {"solicitation to a joined group", Frame(SolicitedMac(1), {}, 0x86DD, IPv6To(0xff, 1)), {0}},
      {"solicitation to another joined group", Frame(SolicitedMac(2), {0x8100}, 0x86DD, IPv6To(0xff, 2)), {3}},
      {"solicitation to nobody's group", Frame(SolicitedMac(9), {}, 0x86DD, IPv6To(0xff, 9)), {}},
      {"all nodes", Frame({0x33, 0x33, 0, 0, 0, 1}, {}, 0x86DD, IPv6To(0xff, 1)), kEveryone},
      {"MLDv2 routers (reports)", Frame({0x33, 0x33, 0, 0, 0, 0x16}, {}, 0x86DD, IPv6To(0xff, 0x16)), kEveryone},
      {"group MAC, unicast address", Frame(SolicitedMac(1), {}, 0x86DD, IPv6To(0xfe, 1)), kEveryone},
      {"IPv6 header cut short", Frame(SolicitedMac(1), {}, 0x86DD, Bytes(30, 0)), kEveryone},
      {"IPv4 broadcast", Frame(kBroadcast, {}, 0x0800, Bytes(40, 0)), kEveryone},
      {"PPPoE discovery", Frame(kBroadcast, {}, 0x8863, Bytes(20, 0)), kEveryone},
      {"runt", Bytes(13, 0xff), kEveryone},
  });

  // Removing one port and adding another appends the new port after the ones still filed, so the
  // shared address answers {2, 0}. Removing a group that a port never joined changes nothing the
  // checks can see.
  change([&](RxAddressIndex::Lock& l) {
    index.removeIPv4(l, a2, Port(1));
    index.removeIPv4(l, a1, Port(0));
    index.addIPv4(l, a2, Port(0));  // the first port's address changes
    index.removeGroup(l, Mac({0x33, 0x33, 0xff, 0x00, 0x12, 1}), Port(0));
    index.removeGroup(l, Mac({0x33, 0x33, 0xff, 0x00, 0x12, 7}), Port(0));  // never filed
    index.addGroup(l, Mac({0x33, 0x33, 0xff, 0x00, 0x12, 2}), Port(1));
  });
  check("changed", {
      {"request for the old address", Frame(kBroadcast, {}, 0x0806, Arp(1, a1)), {}},
      {"request for the shared address", Frame(kBroadcast, {}, 0x0806, Arp(1, a2)), {2, 0}},
      {"solicitation to the left group", Frame(SolicitedMac(1), {}, 0x86DD, IPv6To(0xff, 1)), {}},
      {"solicitation to the joined group", Frame(SolicitedMac(2), {}, 0x86DD, IPv6To(0xff, 2)), {3, 1}},
  });

  // Every add from the earlier stages is undone here, and the duplicate filing of Port(2) needs
  // only one remove.
  change([&](RxAddressIndex::Lock& l) {
    index.removeIPv4(l, a2, Port(0));
    index.removeIPv4(l, a2, Port(2));
    index.removeGroup(l, Mac({0x33, 0x33, 0xff, 0x00, 0x12, 2}), Port(1));
    index.removeGroup(l, Mac({0x33, 0x33, 0xff, 0x00, 0x12, 2}), Port(3));
  });
  RxAddressIndex::Lock lock(index);
  EXPECT_TRUE(index.empty(lock));
}

}  // namespace
}  // namespace Calverin
