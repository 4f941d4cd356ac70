/*
 * Tests DHCP message building and parsing without a stack. The Make* builders write into a Packet
 * from the option set of a DHCPProtocolConfig. DHCPOptions, DHCPDecoder and Validate read raw
 * bytes. Reply builds server messages byte by byte, and ValidateBytes decodes with a default time
 * point before validating.
 */
#include <Calverin/Stack/DHCPDecoder.h>
#include <Calverin/Stack/DHCPMessages.h>
#include <Calverin/Stack/DHCPProtocolConfig.h>
#include <Calverin/Stack/Packet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using Bytes = std::vector<std::uint8_t>;

namespace {

const MACAddress kMAC({0x02, 0x00, 0x00, 0x00, 0x05, 0x02});

Bytes BytesOf(const Packet& p) { return Bytes(p.data(), p.data() + p.size()); }

// The message must hold at least the 240-byte fixed header.
Bytes OptionsOf(const Bytes& message) { return Bytes(message.begin() + 240, message.end()); }

// A server's reply: the 240-byte header (op 2, the xid) and the raw options area.
Bytes Reply(std::uint32_t xid, const Bytes& options, std::uint8_t op = 2) {
  Bytes m(240, 0);
  m[0] = op;
  m[1] = 1;
  m[2] = 6;
  // The xid is written big-endian at offsets 4..7.
  m[4] = std::uint8_t(xid >> 24);
  m[5] = std::uint8_t(xid >> 16);
  m[6] = std::uint8_t(xid >> 8);
  m[7] = std::uint8_t(xid);
  m[236] = 0x63, m[237] = 0x82, m[238] = 0x53, m[239] = 0x63;
  m.insert(m.end(), options.begin(), options.end());
  return m;
}

DHCPValidationResult ValidateBytes(const Bytes& m) {
  const DHCPDecoder d(m.data(), m.size(), std::chrono::system_clock::time_point());
  return Validate(d);
}

}  // namespace

TEST(DHCPMessages, DefaultDiscover) {
  DHCPProtocolConfig config;
  Packet p;
  // xid 0x01020304, secs 0, broadcast flag off.
  MakeDHCPDiscover(p, 0x01020304, kMAC, 0, config.mOptions, false);
  const Bytes m = BytesOf(p);
  // 240 header bytes plus 11 option bytes; with the 8-byte UDP header that makes 259.
  ASSERT_EQ(m.size(), 251u);  // in a UDP datagram of 259 bytes
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 12), (Bytes{1, 1, 6, 0, 1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(m.begin() + 12, m.begin() + 28), Bytes(16, 0));  // ciaddr, yiaddr, siaddr, giaddr
  // chaddr is the 6 MAC bytes padded with zeros to 16.
  EXPECT_EQ(Bytes(m.begin() + 28, m.begin() + 44), (Bytes{2, 0, 0, 0, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The sname and file fields, 64 plus 128 zero bytes.
  EXPECT_EQ(Bytes(m.begin() + 44, m.begin() + 236), Bytes(192, 0));
  EXPECT_EQ(Bytes(m.begin() + 236, m.begin() + 240), (Bytes{0x63, 0x82, 0x53, 0x63}));
  // Descending codes, no PAD.
  EXPECT_EQ(OptionsOf(m), (Bytes{55, 5, 1, 2, 3, 4, 7, 53, 1, 1, 255}));
}

TEST(DHCPMessages, MakersKeepTheirOptionsInTheSet) {
  DHCPProtocolConfig config;
  const IPv4Address offered(198, 18, 5, 50), server(198, 18, 5, 1);
  Packet request;
  MakeDHCPRequest(request, 7, kMAC, offered, server, 3, config.mOptions, true);
  Bytes m = BytesOf(request);
  // secs 3, then the broadcast flag 0x8000 because the last argument is true.
  EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 12), (Bytes{0, 3, 0x80, 0}));
  EXPECT_EQ(OptionsOf(m), (Bytes{55, 5, 1, 2, 3, 4, 7, 54, 4, 198, 18, 5, 1, 53, 1, 3, 50, 4, 198, 18, 5, 50, 255}));
  // A later DISCOVER from the same set still carries 50 and 54.
  Packet discover;
  // The REQUEST maker added 54 and 50 to config.mOptions, so this DISCOVER carries them too.
  MakeDHCPDiscover(discover, 7, kMAC, 0, config.mOptions, false);
  m = BytesOf(discover);
  EXPECT_EQ(OptionsOf(m), (Bytes{55, 5, 1, 2, 3, 4, 7, 54, 4, 198, 18, 5, 1, 53, 1, 1, 50, 4, 198, 18, 5, 50, 255}));
  // RENEW and REBIND: never the broadcast flag, ciaddr and option 50 the current address.
  const IPv4Address current(198, 18, 5, 60);
  // Both makers share one signature; secs 9 goes to offsets 8..9 and current to ciaddr at 12..15.
  for (auto make : {&MakeDHCPRenewRequest, &MakeDHCPRebindRequest}) {
    Packet renew;
    make(renew, 7, kMAC, current, 9, config.mOptions);
    m = BytesOf(renew);
    EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 16), (Bytes{0, 9, 0, 0, 198, 18, 5, 60}));
    EXPECT_EQ(OptionsOf(m), (Bytes{55, 5, 1, 2, 3, 4, 7, 54, 4, 198, 18, 5, 1, 53, 1, 3, 50, 4, 198, 18, 5, 60, 255}));
  }
  // RELEASE: broadcast flag, secs 0, ciaddr, only 54 and 53.
  Packet release;
  MakeDHCPRelease(release, 7, kMAC, current, server);
  m = BytesOf(release);
  EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 16), (Bytes{0, 0, 0x80, 0, 198, 18, 5, 60}));
  EXPECT_EQ(OptionsOf(m), (Bytes{54, 4, 198, 18, 5, 1, 53, 1, 7, 255}));
}

TEST(DHCPMessages, ParsingOptions) {
  struct Case {
    const char* name;
    Bytes area;
    bool complete;
    std::vector<std::uint8_t> codes;
  };
  // add returns false when the area ends inside an option, and keeps the complete options before
  // it. PAD is skipped, END stops parsing, and getOptions lists codes in ascending order, as
  // {1,53} shows.
  const std::vector<Case> cases = {
      {"PAD only", {0, 0, 0}, true, {}},
      {"END first", {255, 53, 1, 5}, true, {}},
      {"PAD between options, bytes after END ignored", {53, 1, 5, 0, 0, 1, 4, 255, 255, 255, 0, 255, 3, 1}, true, {1, 53}},
      {"a later option of one code wins", {3, 4, 1, 1, 1, 1, 3, 4, 2, 2, 2, 2}, true, {3}},
      {"a code without its length", {53, 1, 5, 51}, false, {53}},
      {"a length past the end", {53, 1, 5, 51, 4, 0, 0}, false, {53}},
  };
  for (const Case& c : cases) {
    DHCPOptions options;
    EXPECT_EQ(options.add(c.area.data(), c.area.data() + c.area.size()), c.complete) << c.name;
    std::vector<std::uint8_t> codes;
    for (const auto& entry : options.getOptions()) codes.push_back(entry.first);
    EXPECT_EQ(codes, c.codes) << c.name;
  }
  DHCPOptions options;
  const Bytes twice = {3, 4, 1, 1, 1, 1, 3, 4, 2, 2, 2, 2};
  options.add(twice.data(), twice.data() + twice.size());
  // Of two options with the same code, the later value is kept.
  EXPECT_EQ(options.find(3)->value, (Bytes{2, 2, 2, 2}));
  // Each byte is written as lowercase hex without a leading zero and followed by a space; an empty
  // value gives "".
  EXPECT_EQ(DHCPOption(1, {0xff, 0xff, 0xff, 0x00}).getHexValue(), "ff ff ff 0 ");
  EXPECT_EQ(DHCPOption(9, {0x00, 0x0a, 0xff}).getHexValue(), "0 a ff ");
  EXPECT_EQ(DHCPOption(9, {}).getHexValue(), "");
}

TEST(DHCPMessages, DecoderGettersAndValidation) {
  // Lease time 0xffffffff, two routers in one option of length 8, and a mask.
  const Bytes options = {53, 1, 5, 54, 4, 198, 18, 5, 1, 51, 4, 0xff, 0xff, 0xff, 0xff,
                         3, 8, 1, 1, 1, 1, 2, 2, 2, 2, 1, 4, 255, 255, 255, 0, 255};
  const Bytes m = Reply(0xfffffffe, options);
  const DHCPDecoder d(m.data(), m.size(), std::chrono::system_clock::time_point());
  EXPECT_EQ(Validate(d), DHCPValidationResult::Ok);
  EXPECT_EQ(d.getXid(), 0xfffffffeu);
  EXPECT_EQ(d.getMessageType(), 5);
  EXPECT_EQ(d.getLeaseTime(), 4294967295u);
  EXPECT_EQ(d.getDHCPServer(), IPv4Address(198, 18, 5, 1));
  // With two routers the getter yields a default address.
  EXPECT_EQ(d.getRouter(), IPv4Address());  // two routers
  EXPECT_EQ(d.getSubnetMask(), IPv4Address(255, 255, 255, 0));
  std::ostringstream dump;
  d.printImpl(dump);
  EXPECT_NE(dump.str().find("Transaction ID: 4294967294\n"), std::string::npos);
  // Five options: 53, 54, 51, 3 and 1.
  EXPECT_NE(dump.str().find("NumberOfOptions: 5\n"), std::string::npos);

  struct Case {
    const char* name;
    Bytes message;
    DHCPValidationResult result;
  };
  // op 1 is not a boot reply. 239 bytes are one short of the header. Option 51 claims 4 bytes
  // where only 1 follows. Option 53 has length 0. A 2-byte lease time passes validation.
  const std::vector<Case> cases = {
      {"a request", Reply(1, {53, 1, 5, 255}, 1), DHCPValidationResult::NotBootReply},
      {"no message type", Reply(1, {1, 4, 255, 255, 255, 0, 255}), DHCPValidationResult::NoMessageType},
      {"short of the header", Bytes(239, 2), DHCPValidationResult::TooShort},
      {"empty", Bytes(), DHCPValidationResult::TooShort},
      {"an option past the end", Reply(1, {53, 1, 5, 51, 4, 0}), DHCPValidationResult::OptionPastEnd},
      {"an empty message type", Reply(1, {53, 0, 255}), DHCPValidationResult::EmptyMessageType},
      {"short lease time: valid, no lease time", Reply(1, {53, 1, 5, 51, 2, 1, 1, 255}), DHCPValidationResult::Ok},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateBytes(c.message), c.result) << c.name;
  const Bytes shortLease = Reply(1, {53, 1, 5, 51, 2, 1, 1, 255});
  // The short lease option reads as 0.
  EXPECT_EQ(DHCPDecoder(shortLease.data(), shortLease.size(), {}).getLeaseTime(), 0u);
}
