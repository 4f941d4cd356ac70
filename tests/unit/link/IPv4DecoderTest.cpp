/*
 * Checks IPv4Decoder against datagrams built by MakeDatagram. validate() must give one specific
 * result for each kind of bad input, and the case order shows which check wins when several fail.
 * The getters must read every header field, printImpl must print a fixed text, and IPProtNum and
 * IPv4ValidationResult must print by name.
 */
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Decoder.h>

#include "IPv4TestDatagrams.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Calverin;
using namespace Calverin::Stack;
using Testing::MakeDatagram;

TEST(IPv4Decoder, ValidationResultsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    IPv4ValidationResult expected;
  };
  // Sets one byte and, by default, recomputes the checksum so that only the intended check can
  // fail; with fix set to false the checksum goes stale.
  auto with = [](std::vector<std::uint8_t> d, std::size_t at, std::uint8_t value, bool fix = true) {
    d[at] = value;
    if (fix) Testing::FixChecksum(d);
    return d;
  };
  // Truncates or zero-pads the bytes without touching the header fields.
  auto resized = [](std::vector<std::uint8_t> d, std::size_t n) {
    d.resize(n, 0);
    return d;
  };
  // A 30-byte datagram: a 20-byte header and 10 payload bytes.
  const auto plain = MakeDatagram(10);
  // The order of checks follows from the cases. Version 6 cut to 20 bytes still gives BadVersion
  // rather than BadLength. A 0x48 first byte claims a 32-byte header in a 30-byte datagram and,
  // despite its stale checksum, gives BadHeaderLength, so the checksum is checked last. A total
  // length of 12 also counts as a header-length fault.
  const std::vector<Case> cases = {
      {"valid", plain, IPv4ValidationResult::Ok},
      {"empty payload", MakeDatagram(0), IPv4ValidationResult::Ok},
      {"with options", MakeDatagram(10, {0x94, 0x04, 0, 0, 1, 1, 1, 0}), IPv4ValidationResult::Ok},
      {"padding after the total length", resized(plain, 46), IPv4ValidationResult::Ok},
      {"19 bytes", resized(plain, 19), IPv4ValidationResult::BadHeaderLength},
      {"version 6", with(plain, 0, 0x65), IPv4ValidationResult::BadVersion},
      {"version before length", resized(with(plain, 0, 0x65), 20), IPv4ValidationResult::BadVersion},
      {"total length beyond the bytes", resized(plain, 29), IPv4ValidationResult::BadLength},
      {"header length field 4", with(plain, 0, 0x44), IPv4ValidationResult::BadHeaderLength},
      {"header beyond the total length", with(plain, 0, 0x48, false), IPv4ValidationResult::BadHeaderLength},
      {"total length below 20", with(plain, 3, 12), IPv4ValidationResult::BadHeaderLength},
      {"bad checksum", with(plain, 8, 63, false), IPv4ValidationResult::BadChecksum},
      {"option byte changed", with(MakeDatagram(10, {0x94, 0x04, 0, 0}), 22, 1, false),
       IPv4ValidationResult::BadChecksum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> exact = c.datagram;  // sized exactly: no read beyond it
    EXPECT_EQ(IPv4Decoder(exact.data(), exact.size()).validate(), c.expected);
  }
}

// Uses a 4-byte option, identification 0xbeef, DF and offset field 3; the offset field counts
// 8-byte units, so the offset reads as 24.
TEST(IPv4Decoder, FieldsAndPayload) {
  auto d = MakeDatagram(12, {0x94, 0x04, 0, 0}, 0xbeef, IPv4Header::DontFragmentFlag | 3);
  // Sets type of service directly, leaving the checksum stale, which none of the getters below
  // looks at.
  d[1] = 0x2e;
  IPv4Decoder dec(d.data(), d.size());
  EXPECT_EQ(dec.getVersion(), 4);
  EXPECT_EQ(dec.getHeaderLength(), 24u);
  EXPECT_EQ(dec.getTypeOfService(), 0x2e);
  EXPECT_EQ(dec.getTotalLength(), 36);
  EXPECT_EQ(dec.getIdentification(), 0xbeef);
  EXPECT_TRUE(dec.getDontFragmentFlag());
  EXPECT_FALSE(dec.getMoreFragmentsFlag());
  EXPECT_FALSE(dec.getReservedFlag());
  EXPECT_EQ(dec.getFragmentOffset(), 24u);
  // A nonzero offset makes it a fragment even with more-fragments clear.
  EXPECT_TRUE(dec.isFragment());
  EXPECT_EQ(dec.getTimeToLive(), 64);
  EXPECT_EQ(static_cast<int>(dec.getProtocol()), 253);
  EXPECT_EQ(dec.getSource(), IPv4Address(198, 18, 0, 1));
  EXPECT_EQ(dec.getDestination(), IPv4Address(198, 18, 0, 2));
  // The payload pointer points into d itself, just past the 24-byte header.
  EXPECT_EQ(dec.getPayloadData(), d.data() + 24);
  EXPECT_EQ(dec.getPayloadLength(), 12u);
  // With offset 0 and more-fragments clear, neither DF nor the reserved flag makes the datagram a
  // fragment.
  const auto whole = MakeDatagram(12, {}, 1, IPv4Header::DontFragmentFlag | IPv4Header::ReservedFlag);
  EXPECT_FALSE(IPv4Decoder(whole.data(), whole.size()).isFragment());
}

// Bytes 10 and 11 are set to 0a bc, and the checksum prints once in that byte order (HE) and once
// swapped (NE). The 255 written afterwards must come out in decimal, so printImpl leaves the
// stream out of hex mode. The missing space after "More fragments flag:" is expected verbatim.
TEST(IPv4Decoder, PrintsTheHeaderFieldByField) {
  auto d = MakeDatagram(8, {}, 4660, IPv4Header::MoreFragmentsFlag | 2);
  // Protocol number 17 prints as UDP.
  d[9] = 17;
  d[10] = 0x0a;
  d[11] = 0xbc;
  std::ostringstream os;
  IPv4Decoder(d.data(), d.size()).printImpl(os);
  os << 255;
  EXPECT_EQ(os.str(),
            "Version: 4\nHeader length: 20\nType of service: 0\nTotal Length: 28\nIdentification: 4660\n"
            "Reserved fragment flag: 0\nDon't fragment flag: 0\nMore fragments flag:1\nFragment offset: 16\n"
            "Time to live: 64\nProtocol: UDP\nHeader checksum (HE): 0abc\nHeader checksum (NE): bc0a\n"
            "Source: 198.18.0.1\nDestination: 198.18.0.2\n255");
}

// Known protocol numbers print by name and others as "Unknown (n)"; a result value past the named
// ones prints as a bare number.
TEST(IPv4Decoder, ProtocolNumbersAndResultsPrintByName) {
  std::ostringstream os;
  for (int n : {1, 2, 6, 17, 0, 58}) os << static_cast<IPProtNum>(n) << ",";
  EXPECT_EQ(os.str(), "ICMP,IGMP,TCP,UDP,Unknown (0),Unknown (58),");
  std::ostringstream results;
  for (int n = 0; n <= 5; ++n) results << static_cast<IPv4ValidationResult>(n) << ",";
  EXPECT_EQ(results.str(), "Ok,BadVersion,BadChecksum,BadHeaderLength,BadLength,5,");
}
