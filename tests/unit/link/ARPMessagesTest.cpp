/*
 * Checks the ARP message builders, the decoder and its validation against hand-built byte layouts.
 * Each builder's 28-byte header is read back field by field through ARPDecoder. When tshark is
 * installed, the headers are also written to a capture file whose dissection must show the same
 * fields. Validation cases patch single fields or change the length to show which error code wins,
 * and further tests cover short buffers and the text printers.
 */
#include <Calverin/Stack/ARPDecoder.h>
#include <Calverin/Stack/ARPHeader.h>

#include "PcapTestFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

const MACAddress kMAC({0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
const MACAddress kPeerMAC({0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee});
const IPv4Address kIP(198, 18, 0, 2);
const IPv4Address kPeerIP(198, 18, 0, 1);

// Copies the 28 bytes an Ethernet/IPv4 ARP header takes: 8 fixed bytes, then a 6-byte MAC and a
// 4-byte IP for each of sender and target.
std::vector<std::uint8_t> Bytes(const ARPHeader& h) { return std::vector<std::uint8_t>(h.bytes(), h.bytes() + 28); }

// One builder call, paired with the operation code and the four addresses it must produce;
// gratuitous marks the cases tshark must flag as gratuitous.
struct BuilderCase {
  const char* name;
  ARPHeader header;
  int oper;
  MACAddress sha;
  IPv4Address spa;
  MACAddress tha;
  IPv4Address tpa;
  bool gratuitous;
};

// A request leaves the target MAC zero. Both gratuitous messages target the sender's own IP, and
// the gratuitous reply also repeats the sender's MAC as target.
std::vector<BuilderCase> BuilderCases() {
  return {
      {"request", MakeARPRequest(kMAC, kIP, kPeerIP), 1, kMAC, kIP, MACAddress(), kPeerIP, false},
      {"reply", MakeARPReply(kMAC, kIP, kPeerMAC, kPeerIP), 2, kMAC, kIP, kPeerMAC, kPeerIP, false},
      {"gratuitous request", MakeGratuitousARPRequest(kMAC, kIP), 1, kMAC, kIP, MACAddress(), kIP, true},
      {"gratuitous reply", MakeGratuitousARPReply(kMAC, kIP), 2, kMAC, kIP, kMAC, kIP, true},
  };
}

}  // namespace

TEST(ARPMessages, BuildersFillTheFieldsAndDecodeBack) {
  for (const auto& c : BuilderCases()) {
    SCOPED_TRACE(c.name);
    const auto bytes = Bytes(c.header);
    // Bytes 0-5 are HTYPE 1 and PTYPE 0x0800 in network order, then HLEN 6 and PLEN 4.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 6),
              (std::vector<std::uint8_t>{0x00, 0x01, 0x08, 0x00, 6, 4}));
    ARPDecoder d(bytes.data(), bytes.size());
    EXPECT_EQ(d.getHardwareType(), 1);
    EXPECT_EQ(d.getProtocolType(), 0x0800);
    EXPECT_EQ(static_cast<int>(d.getOperation()), c.oper);
    EXPECT_EQ(d.isRequest(), c.oper == 1);
    EXPECT_EQ(d.isResponse(), c.oper == 2);
    EXPECT_EQ(d.getSHA(), c.sha);
    EXPECT_EQ(d.getSPA(), c.spa);
    EXPECT_EQ(d.getTHA(), c.tha);
    EXPECT_EQ(d.getTPA(), c.tpa);
    EXPECT_EQ(Validate(d), ARPErrorCode::Ok);
  }
}

TEST(ARPMessages, TSharkDissectsTheBuiltMessages) {
  // Skipping instead of failing keeps the suite usable on machines without tshark.
  if (!Testing::TSharkAvailable()) GTEST_SKIP() << "tshark is not installed; dissection not checked";
  Testing::PcapTestFile file("arp-builders");
  const auto cases = BuilderCases();
  // 0x0806 is the ARP EtherType, so tshark dissects each payload as ARP.
  for (const auto& c : cases) file.add(Testing::EthernetFrame(0x0806, Bytes(c.header)));
  file.write();
  // An empty string means tshark reported no problem for any frame.
  EXPECT_EQ(Testing::TSharkProblems(file.path()), "");
  // tshark prints one comma-separated line per frame, in the order the frames were added.
  // arp.isgratuitous is empty unless the message is marked gratuitous, hence the trailing "1" or
  // nothing in the expected line.
  std::istringstream lines(Testing::RunTShark(
      file.path(), "-T fields -E separator=, -e arp.opcode -e arp.src.hw_mac -e arp.src.proto_ipv4 "
                   "-e arp.dst.hw_mac -e arp.dst.proto_ipv4 -e arp.isgratuitous"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::ostringstream expected;
    expected << c.oper << "," << c.sha << "," << c.spa << "," << c.tha << "," << c.tpa << ","
             << (c.gratuitous ? "1" : "");
    EXPECT_EQ(line, expected.str());
  }
}

TEST(ARPMessages, ValidateCodesInOrder) {
  struct Case {
    const char* name;
    std::size_t offset;  // byte to change, or 28+ for none
    std::vector<std::uint8_t> value;
    bool response;
    std::size_t length;
    ARPErrorCode expected;
  };
  // Offsets: 4 is HLEN, 5 is PLEN, 6-7 is OPER, 8-13 is the sender MAC and 14-17 is the sender IP.
  // The HLEN 7 and OPER 3 case expects the length error, so lengths are checked before the
  // operation. The zero-sender checks reject replies, but the request with both sender fields
  // zeroed passes. Changed hardware and protocol types still give Ok.
  const std::vector<Case> cases = {
      {"valid request", 99, {}, false, 28, ARPErrorCode::Ok},
      {"valid reply with trailing padding", 99, {}, true, 46, ARPErrorCode::Ok},
      {"other hardware and protocol types", 0, {0, 6, 0x86, 0xdd}, false, 28, ARPErrorCode::Ok},
      {"HLEN 7", 4, {7}, false, 28, ARPErrorCode::BadHardwareLength},
      {"HLEN 7 and OPER 3: lengths come first", 4, {7, 4, 0, 3}, false, 28, ARPErrorCode::BadHardwareLength},
      {"PLEN 16", 5, {16}, false, 28, ARPErrorCode::BadProtocolLength},
      {"OPER 3", 6, {0, 3}, false, 28, ARPErrorCode::BadOperation},
      {"OPER 0", 6, {0, 0}, false, 28, ARPErrorCode::BadOperation},
      {"reply from 0.0.0.0", 14, {0, 0, 0, 0}, true, 28, ARPErrorCode::BadSenderAddress},
      {"reply from the zero MAC", 8, {0, 0, 0, 0, 0, 0}, true, 28, ARPErrorCode::BadSenderAddress},
      {"request from 0.0.0.0 and the zero MAC", 8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 28, ARPErrorCode::Ok},
      {"27 bytes", 99, {}, true, 27, ARPErrorCode::TooShort},
      {"8 bytes", 99, {}, false, 8, ARPErrorCode::TooShort},
      {"empty", 99, {}, false, 0, ARPErrorCode::TooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = Bytes(c.response ? MakeARPReply(kMAC, kIP, kPeerMAC, kPeerIP) : MakeARPRequest(kMAC, kIP, kPeerIP));
    for (std::size_t i = 0; i < c.value.size(); ++i) bytes[c.offset + i] = c.value[i];
    // resize either cuts the message short or pads it with zero bytes, as in the 46-byte case.
    bytes.resize(c.length, 0);
    // An exactly sized heap copy: a read past its end is caught by the address sanitizer.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    // An empty buffer is passed as nullptr with size 0.
    ARPDecoder d(exact.empty() ? nullptr : exact.data(), exact.size());
    EXPECT_EQ(Validate(d), c.expected);
    // The bool form must agree with the code form: true exactly when the code is Ok.
    EXPECT_EQ(d.validate(), c.expected == ARPErrorCode::Ok);
  }
}

TEST(ARPMessages, ShortPayloadIsNeverReadPastItsEnd) {
  const auto full = Bytes(MakeARPReply(kMAC, kIP, kPeerMAC, kPeerIP));
  // These 16 bytes are the 8 fixed bytes, the 6-byte sender MAC and the first two bytes of the
  // sender IP.
  std::vector<std::uint8_t> head(full.begin(), full.begin() + 16);
  ARPDecoder d(head.data(), head.size());
  EXPECT_EQ(d.getOperation(), ARPOperation::ARPResponse);
  EXPECT_EQ(d.getSHA(), kMAC);
  // Missing bytes read as zero, so the sender IP keeps only 198.18 and both target addresses come
  // back all zeros.
  EXPECT_EQ(d.getSPA(), IPv4Address(198, 18, 0, 0));  // bytes 16 and 17 are missing
  EXPECT_EQ(d.getTHA(), MACAddress());
  EXPECT_EQ(d.getTPA(), IPv4Address());
  std::ostringstream dump;
  // Printing the short buffer must also stay within its 16 bytes; only the absence of an overread
  // matters here, not the text.
  d.printImpl(dump);
  EXPECT_EQ(Validate(d), ARPErrorCode::TooShort);
}

TEST(ARPMessages, Printers) {
  std::ostringstream ops;
  // A value with no name prints as ARPOperation(n).
  ops << ARPOperation::ARPRequest << "," << ARPOperation::ARPResponse << "," << static_cast<ARPOperation>(3);
  EXPECT_EQ(ops.str(), "ARPRequest,ARPResponse,ARPOperation(3)");

  ARPHeader h = MakeARPRequest(kMAC, kIP, kPeerIP);
  // oper is stored in network byte order, hence htons.
  h.oper = htons(3);
  std::ostringstream header;
  header << h;
  EXPECT_EQ(header.str(),
            "HTYPE: 1\nPTYPE: 2048\nHLEN: 6\nPLEN: 4\nOPER: ARPOperation(3)\nSHA: 02:11:22:33:44:55\n"
            "SPA: 198.18.0.2\nTHA: 00:00:00:00:00:00\nTPA: 198.18.0.1");

  const auto bytes = Bytes(h);
  std::ostringstream dump;
  ARPDecoder(bytes.data(), bytes.size()).printImpl(dump);
  EXPECT_EQ(dump.str(),
            "Hardware type: Ethernet\nProtocol type: IP\nHardware size: 6\nProtocol size: 4\n"
            "Opcode: Response (3)\nSender MAC address:02:11:22:33:44:55\nSender IP address: 198.18.0.2\n"
            "Target MAC address:00:00:00:00:00:00\nTarget IP address: 198.18.0.1\n");

  auto other = Bytes(MakeARPRequest(kMAC, kIP, kPeerIP));
  // Byte 1 makes HTYPE 6 and byte 2 makes PTYPE 0x8600. Neither has a name, so both print as
  // Unknown, while the opcode is still decoded.
  other[1] = 6;
  other[2] = 0x86;
  std::ostringstream unknown;
  ARPDecoder(other.data(), other.size()).printImpl(unknown);
  EXPECT_EQ(unknown.str().substr(0, 55), "Hardware type: Unknown\nProtocol type: Unknown\nHardware ");
  EXPECT_NE(unknown.str().find("Opcode: Request (1)\n"), std::string::npos);
}
