/*
 * Checks the IPv6 decoder from several sides: how next-header values print, the walk over
 * extension header chains, the capped warning lines for unsupported next headers, validation and
 * the payload view, the field getters, and the ICMPv6 view with its pseudo-header and checksum.
 * WalkExtensionHeaders, getHlProtocol and getExtensionLength are expected to agree on every chain.
 * The warning cap is process-wide state behind IPv6Decoder::GetUnsupportedNextHeaderLog(), so any
 * test that counts log lines resets it first through FreshLogWindow.
 */
#include "IPv6TestPackets.h"
#include "LogCapture.h"

#include <Calverin/Stack/ICMPv6Echo.h>
#include <Calverin/Stack/ICMPv6EchoDecoder.h>
#include <Calverin/Stack/ICMPv6SubProtocolDecoder.h>
#include <Calverin/Stack/IPv6Decoder.h>
#include <Calverin/Stack/IPv6NextHeader.h>

#include <gtest/gtest.h>


#include <sstream>
#include <string>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

using End = IPv6Decoder::ExtensionChain::End;

// Expected warning prefixes from getHlProtocol and getExtensionLength; each test appends the
// type's printed form, such as "IPv6NextHeader(50)".
const std::string kHLLine = "IPv6Decoder: Unable to get HL protocol via unsupported NextHeader: ";
const std::string kLengthLine = "IPv6Decoder: Unable to get Extension Length via unsupported NextHeader: ";

// Takes the first n bytes; n must not exceed b.size().
Bytes Head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// Sets std::hex so the test shows that unnamed values still print in decimal: 135 gives
// "IPv6NextHeader(135)", not "IPv6NextHeader(87)".
std::string Name(unsigned value) {
  std::ostringstream ss;
  ss << std::hex << IPv6NextHeader(value);  // numbers in decimal even so
  return ss.str();
}

// A fresh window of the walk's log cap, so that each test sees its own lines.
struct FreshLogWindow {
  // The log cap is shared by every walk in the process, so without this reset an earlier test
  // could have used up the burst and this test would see no lines.
  FreshLogWindow() { IPv6Decoder::GetUnsupportedNextHeaderLog().reset(); }
};

}  // namespace

// Every named value, plus three unnamed ones up to the largest byte, 255.
TEST(IPv6NextHeader, PrintsNamesAndOtherValuesInDecimal) {
  const struct {
    unsigned value;
    const char* text;
  } cases[] = {{0, "HopByHopOptions"},   {6, "TCP"},           {17, "UDP"},
               {43, "RoutingHeader"},    {44, "FragmentHeader"}, {58, "ICMPv6"},
               {59, "NoNextHeader"},     {60, "DestinationOptions"}, {89, "OSPFIGPHeader"},
               {50, "IPv6NextHeader(50)"}, {135, "IPv6NextHeader(135)"}, {255, "IPv6NextHeader(255)"}};
  for (const auto& c : cases) EXPECT_EQ(Name(c.value), c.text) << c.value;
}

// The walk over chains of every kind. Each chain lies in a buffer of exactly its size, so a
// read beyond the bytes is caught.
TEST(IPv6Decoder, ExtensionHeaderWalk) {
  // first is the fixed header's next header; upper is the expected mLast; length counts the
  // extension header bytes fully read; end says why the walk stopped.
  const struct {
    const char* name;
    std::uint8_t first;
    Bytes chain;
    unsigned upper;
    std::size_t length;
    End end;
  } cases[] = {
      {"UDP at once", 17, {1, 2, 3, 4, 5, 6, 7, 8}, 17, 0, End::UpperLayer},
      {"no next header", 59, {}, 59, 0, End::UpperLayer},
      {"OSPF", 89, {}, 89, 0, End::UpperLayer},
      {"hop-by-hop, ICMPv6", 0, Extension(58), 58, 8, End::UpperLayer},
      {"hop-by-hop of 24 bytes", 0, Extension(6, 2), 6, 24, End::UpperLayer},
      {"16-byte hop-by-hop, fragment, TCP", 0, Concat({Extension(44, 1), Fragment(6)}), 6, 24, End::UpperLayer},
      {"fragment, UDP", 44, Fragment(17), 17, 8, End::UpperLayer},
      {"later fragment: its data read as the next header", 44, Concat({Fragment(60, 0x0100), Extension(17)}), 17,
       16, End::UpperLayer},
      {"repeated routing headers, late hop-by-hop", 43,
       Concat({Extension(43), Extension(0, 1), Extension(60), Extension(58)}), 58, 40, End::UpperLayer},
      {"destination options, then ESP", 60, Extension(50), 50, 8, End::Unsupported},
      {"authentication header", 51, Bytes(24, 0), 51, 0, End::Unsupported},
      {"no bytes for a hop-by-hop header", 0, {}, 0, 0, End::Truncated},
      {"one byte of a hop-by-hop header", 0, {17}, 0, 0, End::Truncated},
      {"hop-by-hop claims 16 bytes, 8 there", 0, Head(Extension(17, 1), 8), 0, 0, End::Truncated},
      {"fragment header of 7 bytes", 44, Head(Fragment(17), 7), 44, 0, End::Truncated},
      {"second header past the end", 60, Concat({Extension(43), Bytes{17}}), 43, 8, End::Truncated},
  };
  // Hop-by-hop with length byte 2 gives (2 + 1) * 8 = 24 bytes. A fragment header is always 8
  // bytes, and even a later fragment is walked through: 8 + 8 = 16. On Truncated, mLast is the
  // type whose header did not fit and mLength counts only the headers before it. On Unsupported
  // (ESP 50, AH 51) the walk stops without reading that header, even when 24 bytes are there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes exact = c.chain;
    const auto chain = IPv6Decoder::WalkExtensionHeaders(exact.data(), exact.size(), IPv6NextHeader(c.first));
    EXPECT_EQ(static_cast<unsigned>(chain.mLast), c.upper);
    EXPECT_EQ(chain.mLength, c.length);
    EXPECT_EQ(chain.mEnd, c.end);
    // The two single-answer helpers must give the walk's mLast and mLength for every case,
    // including truncated and unsupported chains.
    EXPECT_EQ(static_cast<unsigned>(IPv6Decoder::getHlProtocol(exact.data(), exact.size(), IPv6NextHeader(c.first))),
              c.upper);
    EXPECT_EQ(IPv6Decoder::getExtensionLength(exact.data(), exact.size(), IPv6NextHeader(c.first)), c.length);
  }
}

// An unsupported type gives one line per walk, naming the type; upper layers and truncated
// chains give none.
TEST(IPv6Decoder, UnsupportedNextHeaderLines) {
  // Reset before capture, so the lines below are not swallowed by the burst limit.
  FreshLogWindow fresh;
  LogCapture log(Logging::WARNING);
  const Bytes esp = Extension(50);
  // ESP behind destination options is reported by each call, one line apiece, so two lines in all.
  EXPECT_EQ(IPv6Decoder::getHlProtocol(esp.data(), esp.size(), IPv6NextHeader::DestinationOptions), IPv6NextHeader(50));
  EXPECT_EQ(IPv6Decoder::getExtensionLength(esp.data(), esp.size(), IPv6NextHeader::DestinationOptions), 8u);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{kHLLine + "IPv6NextHeader(50)", kLengthLine + "IPv6NextHeader(50)"}));

  log.clear();
  const Bytes ah(16, 0);
  // AH as the very first header: only getHlProtocol is called here, so only one line.
  EXPECT_EQ(IPv6Decoder::getHlProtocol(ah.data(), ah.size(), IPv6NextHeader(51)), IPv6NextHeader(51));
  EXPECT_EQ(log.texts(), std::vector<std::string>{kHLLine + "IPv6NextHeader(51)"});

  log.clear();
  const Bytes udp = Extension(17);
  // An upper layer behind hop-by-hop logs nothing, and neither do 4 bytes of an 8-byte hop-by-hop
  // header (truncated).
  IPv6Decoder::getHlProtocol(udp.data(), udp.size(), IPv6NextHeader::HopByHopOptions);
  IPv6Decoder::getExtensionLength(udp.data(), 4, IPv6NextHeader::HopByHopOptions);
  const Bytes packet = IPv6Packet(60, esp);
  // validate walks the same destination-options-then-ESP chain that logged above, yet adds no
  // line.
  IPv6Decoder(packet.data(), packet.size()).validate();  // validation walks silently
  EXPECT_TRUE(log.texts().empty());
}

// A flood of packets with an unsupported next header logs a bounded number of lines.
TEST(IPv6Decoder, UnsupportedNextHeaderLinesAreCapped) {
  FreshLogWindow fresh;
  LogCapture log(Logging::WARNING);
  // An unsupported first next header, walked 20000 times through the member getters.
  const Bytes packet = IPv6Packet(135, Bytes(32, 0));
  for (int i = 0; i < 10000; ++i) {
    const IPv6Decoder decoder(packet.data(), packet.size());
    decoder.getHlProtocol();
    decoder.getExtensionLength();
  }
  // At least the first line gets through after the reset, and no more than kBurst lines ever do.
  EXPECT_GE(log.texts().size(), 1u);
  EXPECT_LE(log.texts().size(), LogLimiter::kBurst);
}

// Packets whose bytes do not hold what their header claims are refused; nothing of them is
// read beyond the received bytes and their payload is empty.
TEST(IPv6Decoder, ValidationTable) {
  // A 12-byte UDP datagram whose length field 0x000c covers all of it.
  const Bytes udp = {0x12, 0x34, 0x00, 0x35, 0x00, 0x0c, 0, 0, 'a', 'b', 'c', 'd'};
  const Bytes full = IPv6Packet(17, udp);
  const struct {
    const char* name;
    Bytes packet;
    IPv6ValidationResult expected;
  } cases[] = {
      {"empty", {}, IPv6ValidationResult::BadHeaderLength},
      {"39 bytes", Head(full, 39), IPv6ValidationResult::BadHeaderLength},
      {"UDP", full, IPv6ValidationResult::Ok},
      {"no payload", IPv6Packet(59, {}), IPv6ValidationResult::Ok},
      {"frame padding behind the payload", Concat({full, Bytes(6, 0xee)}), IPv6ValidationResult::Ok},
      {"payload length one past the bytes", IPv6Packet(17, udp, 0, 0, 64, kAddressA, kAddressB, 13),
       IPv6ValidationResult::BadPayloadLength},
      {"payload length 65535", IPv6Packet(17, udp, 0, 0, 64, kAddressA, kAddressB, 0xffff),
       IPv6ValidationResult::BadPayloadLength},
      {"payload length inside the extension headers", IPv6Packet(0, Concat({Extension(17), udp}), 0, 0, 64, kAddressA,
                                                                kAddressB, 7),
       IPv6ValidationResult::BadPayloadLength},
      {"payload length exactly the extension headers", IPv6Packet(0, Extension(59), 0, 0, 64, kAddressA, kAddressB, 8),
       IPv6ValidationResult::Ok},
      {"hop-by-hop header past the end", IPv6Packet(0, Bytes{17, 1, 0, 0, 0, 0, 0, 0}, 0, 0, 64, kAddressA, kAddressB, 16),
       IPv6ValidationResult::BadExtensionHeader},
      {"routing header cut after one byte", IPv6Packet(43, Bytes{17}), IPv6ValidationResult::BadExtensionHeader},
      {"unsupported type: its bytes are payload", IPv6Packet(51, udp), IPv6ValidationResult::Ok},
  };
  // The helper's arguments, as used here: next header, payload, traffic class, flow label, hop
  // limit, source, destination, and an optional payload length that overrides the true one. A
  // payload length of 7 ends inside the 8-byte hop-by-hop header and is refused, while 8 ends
  // exactly behind it and passes. With the hop-by-hop header claiming 16 bytes and only 8 present,
  // the expected result is BadExtensionHeader even though payload length 16 also exceeds those 8
  // bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes exact = c.packet;
    const IPv6Decoder decoder(exact.data(), exact.size());
    EXPECT_EQ(decoder.validate(), c.expected);
    // The free Validate must give the same result as the member function.
    EXPECT_EQ(Validate(decoder), c.expected);
    const ReceivedBytes payload = GetPayload(decoder);
    // With fewer than 40 bytes, the getters fall back to NoNextHeader, 0 and false instead of
    // reading anything.
    if (c.expected == IPv6ValidationResult::BadHeaderLength) {  // the walk has nothing to read
      EXPECT_EQ(decoder.getHlProtocol(), IPv6NextHeader::NoNextHeader);
      EXPECT_EQ(decoder.getExtensionLength(), 0u);
      EXPECT_FALSE(decoder.isICMPv6());
    }
    // A refused packet yields an empty payload that points at end(), never into the bytes.
    if (c.expected != IPv6ValidationResult::Ok) {
      EXPECT_EQ(payload.length, 0u);
      EXPECT_EQ(payload.data, decoder.end());
    }
    // For every case, accepted or not, the payload ends within the received bytes.
    EXPECT_LE(payload.data + payload.length, decoder.end());
  }
}

TEST(IPv6Decoder, FieldsAndPayload) {
  // A fixed receive time, to show that GetPayload passes it through unchanged.
  const ReceivedBytes::TimePoint received(std::chrono::seconds(1700000000));
  const Bytes udp = {0x12, 0x34, 0x00, 0x35, 0x00, 0x0c, 0, 0, 'a', 'b', 'c', 'd'};
  // Hop-by-hop (8 bytes, next 60), then destination options with length byte 1 (16 bytes, next
  // 17), then UDP, with traffic class 0x2e, flow label 0xabcde and hop limit 7; two padding bytes
  // follow the packet.
  const Bytes frame = Concat({IPv6Packet(0, Concat({Extension(60), Extension(17, 1), udp}), 0x2e, 0xabcde, 7), {0, 0}});
  const IPv6Decoder decoder(ReceivedBytes(frame.data(), frame.size(), received));
  ASSERT_EQ(decoder.validate(), IPv6ValidationResult::Ok);
  EXPECT_EQ(decoder.getVersion(), 6);
  EXPECT_EQ(decoder.getTrafficClass(), 0x2e);
  EXPECT_EQ(decoder.getFlowLabel(), 0xabcdeu);
  // The payload length includes the extension headers: 24 + 12 = 36.
  EXPECT_EQ(decoder.getPayloadLength(), 24 + udp.size());
  EXPECT_EQ(decoder.getNextHeader(), IPv6NextHeader::HopByHopOptions);
  EXPECT_EQ(decoder.getHopLimit(), 7);
  EXPECT_EQ(decoder.getSource(), kAddressA);
  EXPECT_EQ(decoder.getDestination(), kAddressB);
  EXPECT_EQ(decoder.getHlProtocol(), IPv6NextHeader::UDP);
  EXPECT_EQ(decoder.getExtensionLength(), 24u);
  EXPECT_FALSE(decoder.isICMPv6());
  EXPECT_EQ(decoder.getHeader().getFlowLabel(), 0xabcdeu);
  EXPECT_EQ(decoder.getHeader().getDestination(), kAddressB);

  const ReceivedBytes payload = GetPayload(decoder);
  // 40 fixed bytes plus 24 extension bytes.
  EXPECT_EQ(payload.data, frame.data() + 40 + 24);
  EXPECT_EQ(payload.data, decoder.getPayload());
  EXPECT_EQ(Bytes(payload.data, payload.data + payload.length), udp);  // the padding is not payload
  EXPECT_EQ(payload.receiveTime, received);
  EXPECT_EQ(decoder.end(), frame.data() + frame.size());
}

// The ICMPv6 view: the message behind the extension headers, the pseudo-header its checksum
// covers, and the checksum test.
TEST(ICMPv6SubProtocolDecoder, ViewsTheMessageWithItsPseudoHeader) {
  // 5 data bytes plus the 8-byte echo header make a 13-byte message, the length that appears in
  // the pseudo-header.
  Packet echo = PacketOf({'p', 'i', 'n', 'g', '!'});
  MakeICMPv6EchoRequest(echo, 0x1234, 7, kAddressA, kAddressB);
  const Bytes message = BytesOf(echo);
  // One 8-byte hop-by-hop header with next header 58, so the message starts at byte 48.
  const Bytes frame = IPv6Packet(0, Concat({Extension(58), message}));
  const IPv6Decoder packet(frame.data(), frame.size());
  ASSERT_TRUE(packet.isICMPv6());

  const ICMPv6MessageDecoder icmp(packet);
  EXPECT_EQ(icmp.data(), frame.data() + 48);
  EXPECT_EQ(icmp.size(), message.size());
  EXPECT_EQ(icmp.getType(), ICMPv6Type::EchoRequest);
  EXPECT_EQ(icmp.getCode(), 0);
  EXPECT_EQ(icmp.getSource(), kAddressA);
  EXPECT_EQ(icmp.getDestination(), kAddressB);
  const IPv6PseudoHeader& pseudo = icmp.getPseudoHeader();
  EXPECT_EQ(Bytes(pseudo.begin(), pseudo.begin() + 16), Bytes(kAddressA.bytes().begin(), kAddressA.bytes().end()));
  EXPECT_EQ(Bytes(pseudo.begin() + 16, pseudo.begin() + 32), Bytes(kAddressB.bytes().begin(), kAddressB.bytes().end()));
  // After the two addresses come a 32-bit upper-layer length of 13, three zero bytes and next
  // header 58: the ICMPv6 type found by the walk, not the hop-by-hop 0 in the fixed header.
  EXPECT_EQ(Bytes(pseudo.begin() + 32, pseudo.end()), (Bytes{0, 0, 0, 13, 0, 0, 0, 58}));
  EXPECT_TRUE(icmp.hasValidChecksum());

  // The same sub-protocol view over the echo decoder.
  const ICMPv6SubProtocolDecoder<ICMPv6EchoDecoder, ICMPv6Header> asEcho(packet);
  // The identifier and sequence number are those given to MakeICMPv6EchoRequest above.
  EXPECT_EQ(asEcho.getIdentifier(), 0x1234);
  EXPECT_EQ(asEcho.getSequenceNumber(), 7);
  EXPECT_TRUE(asEcho.hasValidChecksum());
}

TEST(ICMPv6SubProtocolDecoder, ChecksumFailures) {
  // A 24-byte type-135 message whose checksum fits the default addresses.
  const Bytes good = ICMPv6Message(135, Bytes(20, 0x5a));
  const struct {
    const char* name;
    Bytes packet;
    bool valid;
  } cases[] = {
      {"as sent", IPv6Packet(58, good), true},
      {"a payload bit flipped", IPv6Packet(58, Concat({Head(good, good.size() - 1), {0x5b}})), false},
      {"another source", IPv6Packet(58, good, 0, 0, 255, kAddressB, kAddressB), false},
      {"another destination", IPv6Packet(58, good, 0, 0, 255, kAddressA, kAddressA), false},
      {"padding behind the message is not summed", Concat({IPv6Packet(58, good), {1, 2, 3}}), true},
      {"three bytes", IPv6Packet(58, {135, 0, 0}), false},
      {"empty", IPv6Packet(58, {}), false},
      {"payload length past the bytes", IPv6Packet(58, good, 0, 0, 255, kAddressA, kAddressB, 100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes exact = c.packet;
    const IPv6Decoder packet(exact.data(), exact.size());
    EXPECT_EQ(ICMPv6MessageDecoder(packet).hasValidChecksum(), c.valid);
  }
}

// Building the view over a non-ICMPv6 packet trips its assertion. LogToStandardError sends the
// message to stderr, where EXPECT_DEATH matches it; the parentheses are escaped because the
// pattern is a regular expression.
TEST(ICMPv6SubProtocolDecoderDeathTest, RequiresAnICMPv6Packet) {
  const Bytes udp = IPv6Packet(17, Bytes(8, 0));
  const IPv6Decoder packet(udp.data(), udp.size());
  EXPECT_DEATH(
      {
        LogToStandardError();
        ICMPv6MessageDecoder icmp(packet);
      },
      "inIPv6Decoder.isICMPv6\\(\\)");
}
