/*
 * Checks that RouterAdvertisementDecoder accepts or rejects advertisements with the right single
 * log line, caps its rejection lines under a flood, and reads lifetime, source link-layer address
 * and prefix options. Every message is built by Make as type 134 to all-nodes, by default from
 * fe80::1 with hop limit 255 and code 0. The cases vary one field at a time away from those
 * defaults.
 */
#include "NDMessages.h"

#include <Calverin/Stack/RouterAdvertisementDecoder.h>

#include <boost/optional/optional_io.hpp>

#include <LogCapture.h>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

const IPv6Address kRouter = IP6("fe80::1");
const IPv6Address kAllNodes = IP6("ff02::1");

struct Advertisement {
  NDPacket packet;
  // The decoder is handed pointers into this packet's bytes, so the Advertisement stays alive
  // while its decoder is used.
  RouterAdvertisementDecoder decoder() const { return packet.view<RouterAdvertisementDecoder>(); }
};

Advertisement Make(const Bytes& body, const IPv6Address& source = kRouter, std::uint8_t hopLimit = 255,
                   std::uint8_t code = 0) {
  return {NDMessage(134, body, source, kAllNodes, hopLimit, code)};
}

}  // namespace

// The tests run in order and the first failing one gives the only line.
TEST(RouterAdvertisementDecoder, Rejections) {
  const std::string prefix = "RouterAdvertisement:";
  // A valid prefix option followed by a source link-layer option whose length byte is 0; the whole
  // message must be discarded.
  Bytes zeroLength = RouterAdvertisementBody(1800, PrefixOption(IP6("2001:db8::"), 64, 0xc0, 7200, 3600));
  zeroLength.insert(zeroLength.end(), {1, 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    const char* name;
    Advertisement advertisement;
    // Several cases break more than one rule, which fixes the check order. "global source" also
    // has hop limit 64 and code 1 but logs only the source line, so the source is checked first.
    // "hop limit 64" also has code 1, so the hop limit comes before the code. "code 1" carries a
    // 12-byte message, so the code comes before the size.
    std::string line;  // empty when valid
  } cases[] = {
      {"global source", Make(RouterAdvertisementBody(1800), IP6("2001:db8::1"), 64, 1),
       "Rejecting router advertisement because its source IP is not link-local address"},
      {"site-local source", Make(RouterAdvertisementBody(1800), IP6("fec0::1")),
       "Rejecting router advertisement because its source IP is not link-local address"},
      {"hop limit 64", Make(RouterAdvertisementBody(1800), kRouter, 64, 1),
       "Rejecting router advertisement because its hop limit is not equal to 255."},
      {"code 1", Make(Bytes(8, 0), kRouter, 255, 1),
       "Rejecting router advertisement because the ICMP code field is not set to zero."},
      {"12 bytes", Make(Bytes(8, 0)),
       "Rejecting router advertisement because the packet is too small to contain the RouterAdvertisementHeader."},
      {"option of length 0", Make(zeroLength),
       "Neighbor discovery message contains option of size 0. Discard the entire message."},
      {"fixed part only", Make(RouterAdvertisementBody(0)), ""},
      {"lifetime 0 with a prefix", Make(RouterAdvertisementBody(0, PrefixOption(IP6("2001:db8::"), 64, 0, 0, 0))), ""},
      {"fe80::/10 upper half", Make(RouterAdvertisementBody(1800), IP6("febf::1")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the limiter for every case keeps an earlier line from suppressing this case's
    // line.
    RouterAdvertisementDecoder::GetRejectionLog().reset();
    LogCapture log(Logging::WARNING);
    EXPECT_EQ(c.advertisement.decoder().validate(), c.line.empty());
    const auto texts = log.texts();
    if (c.line.empty()) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    // Lines beginning with "Neighbor" are logged bare. The others start with
    // "RouterAdvertisement:" and end with ": " plus the reason, hence the offset of the reason's
    // length plus two.
    const bool located = c.line.rfind("Neighbor", 0) != 0;
    if (located) {
      EXPECT_EQ(texts[0].rfind(prefix, 0), 0u) << texts[0];
      EXPECT_EQ(texts[0].substr(texts[0].size() - c.line.size() - 2), ": " + c.line);
    } else {
      EXPECT_EQ(texts[0], c.line);
    }
  }
}

// Received advertisements drive the rejection lines: a flood logs a burst only.
TEST(RouterAdvertisementDecoder, RejectionLinesAreCapped) {
  RouterAdvertisementDecoder::GetRejectionLog().reset();
  LogCapture log(Logging::WARNING);
  // Hop limit 64 alone makes this advertisement invalid, so every one of the 1000 validations
  // fails.
  const Advertisement bad = Make(RouterAdvertisementBody(1800), kRouter, 64);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(bad.decoder().validate());
  EXPECT_GE(log.texts().size(), 1u);
  EXPECT_LE(log.texts().size(), 2 * LogLimiter::kBurst);  // a window may turn during the loop
}

// The fields that the layer reads: lifetime, source link-layer address and the prefix
// information options that lie inside the message, in message order.
TEST(RouterAdvertisementDecoder, Fields) {
  const MACAddress mac({0x02, 0, 0, 0, 0, 0x01});
  // Flags 0xc0 set both L and A; the second option's 0x80 sets L only, and its all-ones valid
  // lifetime must come through unchanged.
  Bytes options = PrefixOption(IP6("2001:db8:1::"), 64, 0xc0, 7200, 3600);
  const Bytes second = PrefixOption(IP6("2001:db8:2::"), 48, 0x80, 0xffffffff, 0);
  options.insert(options.end(), second.begin(), second.end());
  // An MTU option, type 5 of one 8-byte unit, lies between the prefixes and the link-layer option
  // and must be skipped over.
  options.insert(options.end(), {5, 1, 0, 0, 0, 0x05, 0xdc, 0});  // MTU, ignored
  const Bytes link = LinkLayerOption(1, mac);
  options.insert(options.end(), link.begin(), link.end());
  const Advertisement a = Make(RouterAdvertisementBody(1800, options));
  const auto decoder = a.decoder();
  ASSERT_TRUE(decoder.validate());
  EXPECT_EQ(decoder.getRouterLifetime(), 1800);
  EXPECT_EQ(decoder.getSource(), kRouter);
  EXPECT_EQ(decoder.getLinkLayerAddress(NeighborDiscoveryMessage::SourceLinkLayerAddress), mac);
  const auto prefixes = decoder.getPrefixInformation();
  ASSERT_EQ(prefixes.size(), 2u);
  EXPECT_EQ(prefixes[0].getPrefix(), IP6("2001:db8:1::"));
  EXPECT_EQ(prefixes[0].getPrefixLength(), 64);
  EXPECT_TRUE(prefixes[0].isOnLink());
  EXPECT_TRUE(prefixes[0].isAutonomous());
  EXPECT_EQ(prefixes[0].getValidLifetime(), 7200u);
  EXPECT_EQ(prefixes[0].getPreferredLifetime(), 3600u);
  EXPECT_EQ(prefixes[1].getPrefix(), IP6("2001:db8:2::"));
  EXPECT_TRUE(prefixes[1].isOnLink());
  EXPECT_FALSE(prefixes[1].isAutonomous());
  EXPECT_EQ(prefixes[1].getValidLifetime(), 0xffffffffu);

  // A prefix option cut by the end of the message is not used.
  Bytes cut = RouterAdvertisementBody(1800, PrefixOption(IP6("2001:db8:1::"), 64, 0xc0, 7200, 3600));
  // Dropping the last byte leaves the 32-byte prefix option one byte short. The message still
  // validates, but that option yields no prefix entry.
  cut.resize(cut.size() - 1);
  const Advertisement shortened = Make(cut);
  EXPECT_TRUE(shortened.decoder().validate());
  EXPECT_TRUE(shortened.decoder().getPrefixInformation().empty());
  // No link-layer option was ever added, so the lookup returns an empty result.
  EXPECT_FALSE(shortened.decoder().getLinkLayerAddress(NeighborDiscoveryMessage::SourceLinkLayerAddress));
}
