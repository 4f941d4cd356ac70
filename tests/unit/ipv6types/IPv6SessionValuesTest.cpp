/*
 * Checks the modified EUI-64 interface identifier made from a MAC address and how it joins a
 * prefix. Also checks IPv6SessionKey: its total order and equality, its printed form, and its
 * derivation from a received packet.
 */
#include "IPv6TestPackets.h"

#include <Calverin/Stack/IPv6Decoder.h>
#include <Calverin/Stack/IPv6InterfaceId.h>
#include <Calverin/Stack/IPv6SessionKey.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

// The universal/local bit 0x02 of the first byte is flipped and ff:fe is inserted in the middle:
// 00 becomes 02, 02 becomes 00, ff becomes fd.
TEST(IPv6InterfaceId, ModifiedEUI64OfAMAC) {
  const struct {
    const char* mac;
    const char* id;
    const char* linkLocal;
  } cases[] = {
      {"00:11:22:33:44:55", "0211:22ff:fe33:4455", "fe80::211:22ff:fe33:4455"},
      {"02:00:00:00:00:01", "0000:00ff:fe00:0001", "fe80::ff:fe00:1"},
      {"ff:ff:ff:ff:ff:ff", "fdff:ffff:feff:ffff", "fe80::fdff:ffff:feff:ffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac);
    const IPv6InterfaceId id = IPv6InterfaceId::FromMAC(MACAddress::FromString(c.mac));
    EXPECT_EQ(id.toString(), c.id);
    std::ostringstream ss;
    ss << id << " " << 10;  // left in decimal
    EXPECT_EQ(ss.str(), std::string(c.id) + " 10");
    // fe80:: supplies the top 64 bits; the identifier supplies the bottom 64.
    EXPECT_EQ(id.withPrefix(IPv6Address::FromString("fe80::")), IPv6Address::FromString(c.linkLocal));
  }
  // Only the upper half of the prefix is used.
  const IPv6InterfaceId id = IPv6InterfaceId::FromMAC(MACAddress::FromString("00:11:22:33:44:55"));
  EXPECT_EQ(id.withPrefix(IPv6Address::FromString("2001:db8:1:2:aaaa:bbbb:cccc:dddd")),
            IPv6Address::FromString("2001:db8:1:2:211:22ff:fe33:4455"));
}

TEST(IPv6SessionKey, OrderEqualityAndPrinting) {
  const IPv6Address low = IPv6Address::FromString("2001:db8::1"), high = IPv6Address::FromString("fe80::1");
  // Ascending: the remote address decides first, then local, next header, traffic class.
  const IPv6SessionKey ordered[] = {
      {0xff, IPv6NextHeader::UDP, high, low},
      {0x00, IPv6NextHeader::TCP, low, high},
      {0x00, IPv6NextHeader::UDP, low, high},
      {0x20, IPv6NextHeader::UDP, low, high},
      {0x00, IPv6NextHeader(200), low, high},
      {0x00, IPv6NextHeader::TCP, high, high},
  };
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
      EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
    }
  }
  // Two keys that differ only in traffic class are two sessions.
  std::map<IPv6SessionKey, int> table;
  table[ordered[2]] = 1;
  table[ordered[3]] = 2;
  EXPECT_EQ(table.size(), 2u);

  std::ostringstream ss;
  // Printed as remote-local-next header with full eight-group addresses; the traffic class is not
  // printed.
  ss << ordered[3] << "|" << IPv6SessionKey{0, IPv6NextHeader(50), low, high};
  EXPECT_EQ(ss.str(),
            "fe80:0000:0000:0000:0000:0000:0000:0001-2001:0db8:0000:0000:0000:0000:0000:0001-UDP|"
            "fe80:0000:0000:0000:0000:0000:0000:0001-2001:0db8:0000:0000:0000:0000:0000:0001-IPv6NextHeader(50)");
}

// A received packet's key: local is its destination, remote its source, the next header the
// upper layer behind its extension headers.
TEST(IPv6SessionKey, FromAReceivedPacket) {
  // Traffic class 0x20 is kept in the key; the flow label 0x12345 has no part in it.
  const Bytes packet = IPv6Packet(0, Concat({Extension(17), Bytes(8, 0)}), 0x20, 0x12345, 64);
  const IPv6SessionKey key = IPv6SessionKey::FromReceived(IPv6Decoder(packet.data(), packet.size()));
  EXPECT_EQ(key, (IPv6SessionKey{0x20, IPv6NextHeader::UDP, kAddressB, kAddressA}));
}
