/*
 * Builds each neighbour- and router-discovery message through its builder and checks the result
 * three ways: its exact bytes and checksum against a hand-written expectation, its refusal of a
 * multicast target, and how tshark dissects it. Messages() is the single table all three tests
 * walk, so a new builder case added there is checked by each test. Builders write into a Packet,
 * and the tests read it back with BytesOf.
 */
#include "NDMessages.h"

#include "../link/PcapTestFile.h"

#include <Calverin/Stack/NeighborDiscoveryMessages.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

const MACAddress kMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
const IPv6Address kLinkLocal = IP6("fe80::211:22ff:fe33:4455");

struct Built {
  const char* name;
  IPv6Address source;
  IPv6Address destination;
  std::function<void(Packet&)> build;
  // Each expectation keeps bytes 2 and 3 at zero, so the tests zero the built checksum before
  // comparing.
  Bytes expected;  // with the checksum bytes zero
};

Bytes WithMAC(Bytes b, std::uint8_t optionType) {
  const Bytes o = LinkLayerOption(optionType, kMAC);
  b.insert(b.end(), o.begin(), o.end());
  return b;
}

std::vector<Built> Messages() {
  const IPv6Address target = IP6("2001:db8::1");
  const IPv6Address group = target.getSolicitedNodeMulticast();
  // Type, code, two checksum bytes and four reserved bytes, then the 16-byte target address.
  Bytes ns = {135, 0, 0, 0, 0, 0, 0, 0};
  Append(ns, target);
  // The flags byte 0x60 sets S and O and leaves R clear, which tshark later reports as 1,1,0; the
  // unsolicited copy keeps only O (0x20).
  Bytes na = {136, 0, 0, 0, 0x60, 0, 0, 0};
  Append(na, target);
  Bytes unsolicitedNA = na;
  unsolicitedNA[4] = 0x20;
  const Bytes rs = {133, 0, 0, 0, 0, 0, 0, 0};
  return {
      {"solicitation without option", IPv6Address(), group,
       [=](Packet& p) { MakeNeighborSolicitation(p, IPv6Address(), group, target); }, ns},
      {"solicitation with MAC", kLinkLocal, group,
       [=](Packet& p) { MakeNeighborSolicitation(p, kLinkLocal, group, target, kMAC); }, WithMAC(ns, 1)},
      {"advertisement", kLinkLocal, IP6("fe80::99"),
       [=](Packet& p) { MakeNeighborAdvertisement(p, kLinkLocal, IP6("fe80::99"), target, kMAC); }, WithMAC(na, 2)},
      {"advertisement with flags O", kLinkLocal, IP6("ff02::1"),
       [=](Packet& p) { MakeNeighborAdvertisement(p, kLinkLocal, IP6("ff02::1"), target, kMAC, 0x20); },
       WithMAC(unsolicitedNA, 2)},
      {"router solicitation", kLinkLocal, IP6("ff02::2"),
       [=](Packet& p) { MakeRouterSolicitation(p, kLinkLocal, IP6("ff02::2")); }, rs},
      {"router solicitation with MAC", kLinkLocal, IP6("ff02::2"),
       [=](Packet& p) { MakeRouterSolicitation(p, kLinkLocal, IP6("ff02::2"), kMAC); }, WithMAC(rs, 1)},
  };
}

}  // namespace

// Every builder writes its exact bytes with a checksum over the pseudo-header of its
// addresses and its own length, on an empty packet and in front of existing bytes.
TEST(NeighborDiscoveryMessages, BytesAndChecksums) {
  for (const auto& m : Messages()) {
    SCOPED_TRACE(m.name);
    Packet packet;
    m.build(packet);
    Bytes bytes = BytesOf(packet);
    ASSERT_EQ(bytes.size(), m.expected.size());
    // With the stored checksum included, a correct one's-complement sum over the pseudo-header of
    // these addresses and the message comes to 0xffff.
    EXPECT_EQ(SumICMPv6(m.source, m.destination, bytes.data(), bytes.size()), 0xffff);
    bytes[2] = bytes[3] = 0;
    EXPECT_EQ(bytes, m.expected);

    Packet behind;
    // Three marker bytes already sit in the packet; after building, the size grows by exactly the
    // message and the last byte is still 9, so the message was written in front of them.
    behind.push_front(Bytes{9, 9, 9}.data(), 3);
    m.build(behind);
    EXPECT_EQ(behind.size(), m.expected.size() + 3);
    EXPECT_EQ(behind.data()[behind.size() - 1], 9);
  }
}

TEST(NeighborDiscoveryMessages, MulticastTargetIsRefused) {
  for (int withMAC = 0; withMAC < 2; ++withMAC) {
    Packet p;
    try {
      // The target ff02::1 is multicast; both overloads, with and without a MAC, must throw the
      // same error.
      if (withMAC) MakeNeighborSolicitation(p, kLinkLocal, IP6("ff02::1:ff00:1"), IP6("ff02::1"), kMAC);
      else MakeNeighborSolicitation(p, IPv6Address(), IP6("ff02::1:ff00:1"), IP6("ff02::1"));
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "NeighborSolicitation: invalid target IP : " + IP6("ff02::1").toString());
    }
    // The packet stays empty, so the target is checked before anything is written.
    EXPECT_TRUE(p.empty());
  }
}

// tshark reads each message as what it is, with a correct checksum and its options.
TEST(NeighborDiscoveryMessages, DissectedByTShark) {
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  PcapTestFile file("nd-messages");
  for (const auto& m : Messages()) {
    Packet packet;
    m.build(packet);
    // Each message is wrapped in an IPv6 packet with next header 58 and hop limit 255, then in an
    // Ethernet frame, one frame per table entry.
    file.add(EthernetIPv6Frame(IPv6Packet(58, BytesOf(packet), 0, 0, 255, m.source, m.destination)));
  }
  const std::string out =
      RunTShark(file.write(),
                "-T fields -E separator=, -e icmpv6.type -e icmpv6.checksum.status "
                "-e icmpv6.nd.ns.target_address -e icmpv6.nd.na.target_address -e icmpv6.nd.na.flag.s "
                "-e icmpv6.nd.na.flag.o -e icmpv6.nd.na.flag.r -e icmpv6.opt.linkaddr -e _ws.malformed");
  // One line per message in table order; empty fields are those tshark did not find for that type,
  // and the final empty field means no frame was marked malformed.
  EXPECT_EQ(out,
            "135,1,2001:db8::1,,,,,,\n"
            "135,1,2001:db8::1,,,,,00:11:22:33:44:55,\n"
            "136,1,,2001:db8::1,1,1,0,00:11:22:33:44:55,\n"
            "136,1,,2001:db8::1,0,1,0,00:11:22:33:44:55,\n"
            "133,1,,,,,,,\n"
            "133,1,,,,,,00:11:22:33:44:55,\n");
}
