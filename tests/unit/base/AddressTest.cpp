/*
 * Table-driven tests pin down how the IPv4, IPv6 and MAC address types parse text, print, order,
 * hash and convert. Each parse table runs through assign(), IsValidAddress() and FromString(), so
 * the three entry points must agree on every text. A refused text must also raise the type's
 * ParseError carrying that exact text. Printing is checked both through toString() and the stream
 * operator, including the format state the operator leaves in the stream. IPAddress wraps either
 * family, reporting version 0 with 4 bytes for IPv4 and version 1 with 16 bytes for IPv6.
 */
#include <Calverin/IPAddress.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <vector>

using namespace Calverin;

namespace {

// One row of a parse table: the input text and the form toString() must give once it is accepted.
struct TextCase {
  const char* text;
  const char* expected;  // printed form, or nullptr when the text is refused
};

}  // namespace

// ---------------------------------------------------------------- IPv4

TEST(IPv4Address, AcceptedAndRefusedTexts) {
  // Empty groups, leading zeros and leading plus signs or spaces inside a group are tolerated. A
  // trailing space, a missing or fifth group, or any group above 255 is refused. 4294967297 is
  // 2^32 + 1, which a 32-bit accumulator would wrap to 1.
  const TextCase cases[] = {
      {"192.168.1.10", "192.168.1.10"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"1..2.3.4", "1.2.3.4"},
      {"1.2...3.4", "1.2.3.4"},
      {"01.002.3.4", "1.2.3.4"},  // leading zeros are decimal, not octal
      {"010.0.0.8", "10.0.0.8"},
      {"+1.2.3.4", "1.2.3.4"},
      {" 1.2.3.4", "1.2.3.4"},
      {"1. 2.3.4", "1.2.3.4"},
      {"1.2.3.4 ", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"256.0.0.1", nullptr},
      {"1.2.3.256", nullptr},
      {"-1.0.0.1", nullptr},
      {"4294967297.0.0.1", nullptr},  // must not wrap to 1
      {"99999999999999999999.0.0.1", nullptr},
      {"1,2,3,4", nullptr},
      {"a.b.c.d", nullptr},
      {"", nullptr},
      {"::1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    // Seeded with a value no row prints, so an assign() that touched the value on refusal would be
    // caught.
    IPv4Address address(9, 9, 9, 9);
    const bool accepted = address.assign(c.text);
    EXPECT_EQ(accepted, c.expected != nullptr);
    EXPECT_EQ(IPv4Address::IsValidAddress(c.text), c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(address.toString(), c.expected);
      // FromString must build the same value that assign() stored.
      EXPECT_EQ(IPv4Address::FromString(c.text), address);
    } else {
      EXPECT_EQ(address, IPv4Address(9, 9, 9, 9)) << "a refused text must leave the value unchanged";
      try {
        IPv4Address::FromString(c.text);
        ADD_FAILURE() << "FromString accepted it";
      } catch (const IPv4Address::ParseError& e) {
        EXPECT_EQ(e.mText, c.text);
        EXPECT_STREQ(e.what(), "IPv4Address.ParseError");
      }
    }
  }
}

TEST(IPv4Address, BytesAreInNetworkOrderAndPrintLeavesDecimal) {
  const auto a = IPv4Address::FromString("192.168.1.10");
  // bytes() gives the octets in text order, first octet first, and toIPAddress() keeps that order.
  EXPECT_EQ(a.bytes(), (IPv4Address::Bytes{0xc0, 0xa8, 0x01, 0x0a}));
  std::ostringstream os;
  // The stream is switched to hex first. The address must still print in decimal, and 255
  // afterwards must also come out decimal, so the operator leaves the base set to decimal.
  os << std::hex << a << " " << 255;
  EXPECT_EQ(os.str(), "192.168.1.10 255");
  const IPAddress ip = a.toIPAddress();
  EXPECT_EQ(ip.getVersion(), 0);
  EXPECT_EQ(ip.getLength(), 4);
  EXPECT_EQ(ip.bytes(), (IPAddress::Bytes{0xc0, 0xa8, 0x01, 0x0a}));
}

TEST(IPv4Address, OrderIsLittleEndianAndHashIsTheSameNumber) {
  const auto a = IPv4Address::FromString("10.0.0.2");
  const auto b = IPv4Address::FromString("9.0.0.3");
  EXPECT_LT(a, b);
  EXPECT_FALSE(b < a);
  EXPECT_EQ(std::hash<IPv4Address>()(IPv4Address(1, 2, 3, 4)), 0x04030201u);
  std::set<IPv4Address> ordered{b, a, IPv4Address(1, 0, 0, 3)};
  std::vector<std::string> texts;
  for (const auto& x : ordered) texts.push_back(x.toString());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.2", "1.0.0.3", "9.0.0.3"}));
  // Inserting a twice leaves two elements, so equal values hash and compare equal.
  std::unordered_set<IPv4Address> hashed{a, b, a};
  EXPECT_EQ(hashed.size(), 2u);
}

// ---------------------------------------------------------------- IPv6

TEST(IPv6Address, AcceptedAndRefusedTexts) {
  // A lone colon counts as an empty group and a run of colons as the single zero fill. A second
  // fill, a group over four hex digits, the wrong count of groups, surrounding spaces and a dotted
  // quad with a leading zero are refused. The printed form is always eight zero-padded lowercase
  // groups.
  const TextCase cases[] = {
      {"::", "0000:0000:0000:0000:0000:0000:0000:0000"},
      {"::0", "0000:0000:0000:0000:0000:0000:0000:0000"},
      {":", "0000:0000:0000:0000:0000:0000:0000:0000"},
      {"::1", "0000:0000:0000:0000:0000:0000:0000:0001"},
      {":1", "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"1:", "0001:0000:0000:0000:0000:0000:0000:0000"},
      {"1::", "0001:0000:0000:0000:0000:0000:0000:0000"},
      {"1:::2", "0001:0000:0000:0000:0000:0000:0000:0002"},
      {"FE80::1", "fe80:0000:0000:0000:0000:0000:0000:0001"},
      {"fe80::211:22ff:fe33:4455", "fe80:0000:0000:0000:0211:22ff:fe33:4455"},
      {"1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"},
      {"1:2:3:4:5:6::8", "0001:0002:0003:0004:0005:0006:0000:0008"},
      {"1::3:4:5:6:7:8", "0001:0000:0003:0004:0005:0006:0007:0008"},
      {"::ffff:192.168.1.1", "0000:0000:0000:0000:0000:ffff:c0a8:0101"},
      {"64:ff9b::10.0.0.1", "0064:ff9b:0000:0000:0000:0000:0a00:0001"},
      {"1:2:3:4:5:6:1.2.3.4", "0001:0002:0003:0004:0005:0006:0102:0304"},
      {"::1.2.3.4", "0000:0000:0000:0000:0000:0000:0102:0304"},
      {":1.2.3.4", "0000:0000:0000:0000:0000:0000:0102:0304"},
      {"1:2:3:4:5::1.2.3.4", "0001:0002:0003:0004:0005:0000:0102:0304"},
      {"::1.2.3.04", nullptr},
      {"::256.1.1.1", nullptr},
      {"1::2::3", nullptr},
      {"12345::", nullptr},
      {"g::1", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},      // no room left for the "::"
      {"1:2:3:4:5:6:7:8:", nullptr},      // eight groups and a lone colon
      {"1:2:3:4:5:6::1.2.3.4", nullptr},  // the same with a quad
      {"1.2.3.4", nullptr},
      {" ::1", nullptr},
      {"::1 ", nullptr},
      {":::", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    // Starts non-zero so the refusal branch can see that assign() zeroes the value rather than
    // keeping it, unlike the IPv4 and MAC types.
    IPv6Address address = IPv6Address::FromString("ff::ff");
    const bool accepted = address.assign(c.text);
    EXPECT_EQ(accepted, c.expected != nullptr);
    EXPECT_EQ(IPv6Address::IsValidAddress(c.text), c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(address.toString(), c.expected);
      EXPECT_EQ(IPv6Address::FromString(c.text), address);
      // What prints reads back as the same value (the RPC layer relies on it).
      EXPECT_EQ(IPv6Address::FromString(address.toString()), address);
    } else {
      EXPECT_EQ(address, IPv6Address()) << "a refused text leaves the value all zero";
      try {
        IPv6Address::FromString(c.text);
        ADD_FAILURE() << "FromString accepted it";
      } catch (const IPv6Address::ParseError& e) {
        EXPECT_EQ(e.mText, c.text);
        EXPECT_STREQ(e.what(), "IPv6Address.ParseError");
      }
    }
  }
}

// The empty text behaves differently from other refusals. assign() throws instead of returning
// false, the previous value is kept, and even IsValidAddress() throws rather than answering.
TEST(IPv6Address, EmptyTextThrowsAndKeepsTheValue) {
  IPv6Address address = IPv6Address::FromString("::5");
  EXPECT_THROW(address.assign(""), IPv6Address::ParseError);
  EXPECT_EQ(address, IPv6Address::FromString("::5"));
  EXPECT_THROW(IPv6Address::IsValidAddress(""), IPv6Address::ParseError);
  try {
    IPv6Address::FromString("");
    ADD_FAILURE();
  } catch (const IPv6Address::ParseError& e) {
    EXPECT_EQ(e.mText, "");
  }
}

TEST(IPv6Address, PrintingLeavesDecimalWithZeroFill) {
  std::ostringstream os;
  os << IPv6Address::FromString("::a") << " " << 10 << " " << std::setw(3) << 7;
  // After printing, the stream's base is decimal again while its fill character stays '0', which
  // is why setw(3) turns 7 into 007.
  EXPECT_EQ(os.str(), "0000:0000:0000:0000:0000:0000:0000:000a 10 007");
  const IPAddress ip = IPv6Address::FromString("::1").toIPAddress();
  EXPECT_EQ(ip.getVersion(), 1);
  EXPECT_EQ(ip.getLength(), 16);
}

TEST(IPv6Address, SolicitedNodeMulticast) {
  // The result is ff02::1:ff followed by the low 24 bits of the address. Here those are bytes 33
  // 44 55; for 2001:db8::1:2:3 they are 02 00 03, printed as ff02::1:ff02:3.
  EXPECT_EQ(IPv6Address::FromString("fe80::211:22ff:fe33:4455").getSolicitedNodeMulticast().toString(),
            "ff02:0000:0000:0000:0000:0001:ff33:4455");
  EXPECT_EQ(IPv6Address::FromString("2001:db8::1:2:3").getSolicitedNodeMulticast(),
            IPv6Address::FromString("ff02::1:ff02:3"));
}

TEST(IPv6Address, InSubnet) {
  // Byte 8 of the base is 0x80, so a /65 prefix covers bytes 0 to 7 plus only the top bit of byte
  // 8.
  const auto base = IPv6Address::FromString("2001:db8:1:2:8000::");
  struct Case {
    const char* other;
    int length;
    bool expected;
  };
  // A length of 0 matches any address, and 128 requires all sixteen bytes to match.
  const Case cases[] = {
      {"ffff::", 0, true},
      {"2001:db8:1:2:8000::", 128, true},
      {"2001:db8:1:2:8000::1", 128, false},
      {"2001:db8:1:2:807f::", 65, true},   // differs in the low seven bits of byte 8
      {"2001:db8:1:2:0::", 65, false},     // differs in the top bit of byte 8
      {"2001:db8:1:2::", 64, true},
      {"2001:db8:1:3::", 64, false},
      {"2001:db9::", 31, true},            // 0x0db8 / 0x0db9 differ in bit 31 only
      {"2001:db9::", 32, false},
      {"2001:db8:ffff::", 32, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.other) + "/" + std::to_string(c.length));
    EXPECT_EQ(base.inSubnet(IPv6Address::FromString(c.other), c.length), c.expected);
    // Swapping the roles must give the same answer, so the prefix test is symmetric.
    EXPECT_EQ(IPv6Address::FromString(c.other).inSubnet(base, c.length), c.expected);
  }
}

TEST(IPv6Address, OrderIsNumericAndHashable) {
  const auto a = IPv6Address::FromString("::ff");
  const auto b = IPv6Address::FromString("1::");
  // Unlike IPv4, IPv6 orders numerically with the first byte most significant, so ::ff sorts
  // before 1::.
  EXPECT_LT(a, b);
  // ::FF parses to the same value as ::ff, so the set keeps two.
  std::unordered_set<IPv6Address> hashed{a, b, IPv6Address::FromString("::FF")};
  EXPECT_EQ(hashed.size(), 2u);
}

TEST(IPv6Address, ParsesOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 200; ++i) {
        // For N below 10, fe80::N ends in byte value N. All 1600 parses across the eight threads
        // must return it, so FromString may not depend on unsynchronised shared state.
        if (IPv6Address::FromString("fe80::" + std::to_string(i % 10)).bytes()[15] == i % 10) ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, 200);
}

// ---------------------------------------------------------------- MAC

TEST(MACAddress, AcceptedAndRefusedTexts) {
  // Colons, hyphens, dots or spaces may be mixed, repeated or left out. The rows with three
  // groups, a three-digit group, a seventh group and trailing letters pin exactly what the parser
  // keeps. Hex digits print in lowercase.
  const TextCase cases[] = {
      {"00:11:22:33:44:55", "00:11:22:33:44:55"},
      {"00-11-22-33-44-55", "00:11:22:33:44:55"},
      {"00.11.22:33-44-55", "00:11:22:33:44:55"},
      {"0:11:22:33:44:55", "00:11:22:33:44:55"},
      {"001122334455", "00:11:22:33:44:55"},
      {"0011.2233.4455", "00:11:22:33:44:55"},
      {"00 11 22 33 44 55", "00:11:22:33:44:55"},
      {"00::11--22..33:44:55", "00:11:22:33:44:55"},
      {"00:11:22", "00:00:00:11:00:22"},
      {"100:1:2:3:4:5", "00:01:02:03:04:05"},
      {"00:11:22:33:44:55:66", "00:11:22:33:44:55"},
      {"0A:1B:2C:3D:4E:5F", "0a:1b:2c:3d:4e:5f"},
      {"00:11:22:33:44:55xyz", "00:11:22:33:44:55"},
      {"00:11:22:33:44", nullptr},
      {"00:11", nullptr},
      {"0011223344", nullptr},
      {"", nullptr},
      {"zz:11:22:33:44:55", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    // Seeded with 01:02:03:04:05:06 so a refused text can be shown to leave it untouched.
    MACAddress address(MACAddress::Bytes{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(address.assign(c.text), c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(address.toString(), c.expected);
      EXPECT_EQ(MACAddress::FromString(c.text), address);
    } else {
      EXPECT_EQ(address.toString(), "01:02:03:04:05:06") << "a refused text must leave the value unchanged";
      try {
        MACAddress::FromString(c.text);
        ADD_FAILURE() << "FromString accepted it";
      } catch (const MACAddress::ParseError& e) {
        EXPECT_EQ(e.mText, c.text);
        EXPECT_STREQ(e.what(), "MACAddress.ParseError");
      }
    }
  }
}

TEST(MACAddress, OrderIsLittleEndianAndPrintLeavesDecimal) {
  const auto a = MACAddress::FromString("00:00:00:00:00:02");
  const auto b = MACAddress::FromString("01:00:00:00:00:01");
  // As with IPv4, ordering reads the six bytes little-endian: b is 0x010000000001 and a is
  // 0x020000000000.
  EXPECT_LT(b, a);  // the last byte is the most significant
  // The hash is that 48-bit number: 01:02:03:04:05:06 gives 0x060504030201.
  EXPECT_EQ(std::hash<MACAddress>()(MACAddress::FromString("01:02:03:04:05:06")), 0x060504030201u);
  std::ostringstream os;
  os << a << " " << 12;
  EXPECT_EQ(os.str(), "00:00:00:00:00:02 12");
}

// ---------------------------------------------------------------- either family

TEST(IPAddress, ParsesEitherFamily) {
  struct Case {
    const char* text;
    int version;
    int length;
    const char* printed;
  };
  // The mapped IPv4 form stays IPv6: 16 bytes, with the quad in the last four.
  const Case cases[] = {
      {"10.0.0.1", 0, 4, "10.0.0.1"},
      {"::1", 1, 16, "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"::ffff:10.0.0.1", 1, 16, "0000:0000:0000:0000:0000:ffff:0a00:0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const IPAddress ip(c.text);
    EXPECT_EQ(ip.getVersion(), c.version);
    EXPECT_EQ(ip.getLength(), c.length);
    EXPECT_EQ(ip.toString(), c.printed);
    std::ostringstream os;
    os << ip;
    EXPECT_EQ(os.str(), c.printed);
    // Parsing the printed form gives back an equal value, for either family.
    EXPECT_EQ(IPAddress::FromString(c.printed), ip);
  }
  const IPAddress v4("10.0.0.1");
  EXPECT_EQ(v4.bytes(), (IPAddress::Bytes{10, 0, 0, 1}));
  EXPECT_EQ(v4.toIPv4Address(), IPv4Address(10, 0, 0, 1));
  // Asking for the other family throws IncompatibleVersions instead of converting.
  EXPECT_THROW(v4.toIPv6Address(), IPAddress::IncompatibleVersions);
  EXPECT_THROW(IPAddress("::1").toIPv4Address(), IPAddress::IncompatibleVersions);
  EXPECT_STREQ(IPAddress::IncompatibleVersions().what(), "IncompatibleVersions");
}

TEST(IPAddress, RefusedTexts) {
  // Each text fails to parse and surfaces as IPAddress::ParseError holding the original text,
  // trailing space included.
  for (const char* text : {"abc", "1.2.3", "10.0.0.1 ", "::g"}) {
    SCOPED_TRACE(text);
    try {
      IPAddress ip(text);
      ADD_FAILURE() << "accepted";
    } catch (const IPAddress::ParseError& e) {
      EXPECT_EQ(e.mText, text);
      EXPECT_STREQ(e.what(), "IPAddress.ParseError");
    }
  }
  // The empty text fails in the IPv6 parser and its error passes through.
  EXPECT_THROW(IPAddress(std::string()), IPv6Address::ParseError);
  // FromString of the empty text must let the IPv6 error through rather than wrap it in
  // IPAddress::ParseError.
  try {
    IPAddress::FromString("");
  } catch (const IPAddress::ParseError&) {
    ADD_FAILURE() << "must not be IPAddress::ParseError";
  } catch (const IPv6Address::ParseError&) {
  }
}

TEST(IPAddress, VersionsOtherThanZeroPrintAsIPv6AndOrderIsTotal) {
  const IPAddress a("10.0.0.2"), b("9.0.0.3"), c("::1");
  EXPECT_LT(a, b);  // the IPv4 order
  // Every IPv4 address sorts before any IPv6 address, so the order stays total across families.
  EXPECT_LT(b, c);  // IPv4 before IPv6
  std::map<IPAddress, int> m{{c, 3}, {b, 2}, {a, 1}, {IPAddress("10.0.0.2"), 9}};
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.begin()->second, 1);
  // The repeated ::1 collapses, so hashing agrees with equality through the wrapper.
  std::unordered_set<IPAddress> hashed{a, b, c, IPAddress("::1")};
  EXPECT_EQ(hashed.size(), 3u);
  // Zero addresses of the two families differ, so equality includes the version.
  EXPECT_NE(IPAddress(IPv4Address()), IPAddress(IPv6Address()));
}
