/*
 * Checks the DHCPv6 message layer byte for byte. It covers the message makers, parsing into
 * DHCPv6Options, IA_NA sub-option reading, the decoder's header fields and the enum printers.
 * Expected wire images are built with small helpers that write each option as a big-endian code,
 * length and body, so each test reads like the message layout. Parsing is fed hand-built buffers,
 * truncated ones included, and the tests pin down what is kept, which duplicate wins and what an
 * unknown code becomes.
 */
#include <Calverin/Stack/DHCPv6Decoder.h>
#include <Calverin/Stack/DHCPv6IANAOption.h>
#include <Calverin/Stack/DHCPv6IDOption.h>
#include <Calverin/Stack/DHCPv6Messages.h>
#include <Calverin/Stack/DHCPv6Option.h>
#include <Calverin/Stack/DHCPv6OptionFactory.h>
#include <Calverin/Stack/DHCPv6UnicastOption.h>
#include <Calverin/Stack/Packet.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Codes = DHCPv6OptionCodes;

const MACAddress kMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
// Expected DUID for kMAC with time 205571323, checked in ClientDuidIsLinkLayerPlusTime; its last
// six bytes are the MAC bytes.
const Bytes kClientDuid = {0x00, 0x01, 0x00, 0x01, 0xfb, 0xc4, 0x40, 0x0c, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// Used only as opaque bytes: wrapped into a UniqueIdentifier and expected back verbatim in the
// server ID option.
const Bytes kServerDuid = {0x00, 0x03, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09};

// Copies the packet's bytes into a vector so a whole message can be compared with EXPECT_EQ.
Bytes BytesOf(const Packet& p) { return Bytes(p.data(), p.data() + p.size()); }

// Wire form of one option: code and body length as big-endian 16-bit values, then the body; e.g.
// Option(8, {0, 0}) gives 0 8 0 2 0 0.
Bytes Option(std::uint16_t code, const Bytes& body) {
  Bytes o = {std::uint8_t(code >> 8), std::uint8_t(code), std::uint8_t(body.size() >> 8), std::uint8_t(body.size())};
  o.insert(o.end(), body.begin(), body.end());
  return o;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// IA address body: 16 address bytes ending in last (IAAddress(1, ...) reads as 2001:db8:9::101
// below), then preferred and valid lifetimes as big-endian 32-bit words, 24 bytes in all.
Bytes IAAddress(std::uint8_t last, std::uint32_t preferred, std::uint32_t valid) {
  Bytes b = {0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, last};
  // Shifts of 24, 16, 8 and 0 write the most significant byte first, so 120 becomes 0 0 0 120.
  for (std::uint32_t v : {preferred, valid})
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
  return b;
}

// Renders any value through its operator<< so printers can be compared as strings.
template <typename T>
std::string Print(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Feeds a bare option area, without message header, into an empty DHCPv6Options.
DHCPv6Options Parse(const Bytes& options) {
  DHCPv6Options parsed;
  parsed.add(options.data(), options.size());
  return parsed;
}

}  // namespace

TEST(DHCPv6Messages, ClientDuidIsLinkLayerPlusTime) {
  const UniqueIdentifier duid(kMAC, 205571323);
  EXPECT_EQ(duid.bytes(), kClientDuid);
  // Each byte prints as lowercase hex without a leading zero and is followed by a colon, the last
  // one included.
  EXPECT_EQ(Print(duid), "0:1:0:1:fb:c4:40:c:0:11:22:33:44:55:");
  EXPECT_EQ(UniqueIdentifier(kClientDuid.data(), 14), duid);
  // Equality covers the length: the same bytes cut to 13 no longer match.
  EXPECT_NE(UniqueIdentifier(kClientDuid.data(), 13), duid);
  // A plain byte vector prints only its size, not its contents.
  EXPECT_EQ(Print(kClientDuid), "DynamicBuffer(14)");
}

TEST(DHCPv6Messages, EachMakerWritesHeaderAndOptionsInDescendingCode) {
  const UniqueIdentifier client(kMAC, 205571323), server(kServerDuid.data(), 10);
  // IA_NA body handed to renew and release: IAID 1, T1 60, T2 105, then one IA address sub-option;
  // those makers copy it unchanged.
  const Bytes ia = Cat({{0, 0, 0, 1, 0, 0, 0, 60, 0, 0, 0, 105}, Option(5, IAAddress(0x23, 120, 180))});
  // The IA_NA that solicit and request build themselves: IAID 1 with T1 and T2 written as all-ones
  // bytes.
  const Bytes solicitIA = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Option request list naming codes 23 and 24, two bytes each.
  const Bytes oro = {0x00, 0x17, 0x00, 0x18};
  struct Case {
    const char* name;
    // Captureless lambdas convert to this pointer; each case ignores the arguments its maker does
    // not take.
    void (*make)(Packet&, const UniqueIdentifier&, const UniqueIdentifier&, const Bytes&);
    Bytes expected;
  };
  // Each image starts with the message type, then the 24-bit transaction id 0x1234 as 0 0x12 0x34,
  // then options from highest code to lowest; only solicit carries option 8, and all but solicit
  // carry the server ID.
  const Case cases[] = {
      {"solicit", [](Packet& p, const UniqueIdentifier& c, const UniqueIdentifier&, const Bytes&) {
         MakeDHCPv6Solicitation(p, 0x1234, c);
       },
       Cat({{1, 0, 0x12, 0x34}, Option(8, {0, 0}), Option(6, oro), Option(3, solicitIA), Option(1, kClientDuid)})},
      {"request", [](Packet& p, const UniqueIdentifier& c, const UniqueIdentifier& s, const Bytes&) {
         MakeDHCPv6Request(p, 0x1234, c, s);
       },
       Cat({{3, 0, 0x12, 0x34}, Option(6, oro), Option(3, solicitIA), Option(2, kServerDuid), Option(1, kClientDuid)})},
      {"renew", [](Packet& p, const UniqueIdentifier& c, const UniqueIdentifier& s, const Bytes& i) {
         MakeDHCPv6Renew(p, 0x1234, c, s, i);
       },
       Cat({{5, 0, 0x12, 0x34}, Option(6, oro), Option(3, ia), Option(2, kServerDuid), Option(1, kClientDuid)})},
      {"release", [](Packet& p, const UniqueIdentifier& c, const UniqueIdentifier& s, const Bytes& i) {
         MakeDHCPv6Release(p, 0x1234, c, s, i);
       },
       Cat({{8, 0, 0x12, 0x34}, Option(6, oro), Option(3, ia), Option(2, kServerDuid), Option(1, kClientDuid)})},
  };
  for (const Case& c : cases) {
    Packet packet;
    // A fresh packet per case, so nothing from an earlier maker reaches the comparison.
    c.make(packet, client, server, ia);
    EXPECT_EQ(BytesOf(packet), c.expected) << c.name;
  }
}

TEST(DHCPv6Messages, ParsingKeepsOnePerCodeAndTypesTheKnownOnes) {
  // Any order, a repeated code (the second wins), codes without a class of their own.
  const Bytes options = Cat({Option(300, {9}), Option(2, kServerDuid), Option(7, {255}), Option(1, {1, 2}),
                             Option(1, kClientDuid), Option(23, {}), Option(12, IAAddress(1, 0, 0))});
  // Seven options go in and six come out, because code 1 appears twice and the later body,
  // kClientDuid, replaces {1, 2}.
  const DHCPv6Options parsed = Parse(options);
  EXPECT_EQ(parsed.size(), 6u);
  EXPECT_EQ(parsed.find<DHCPv6ClientIDOption>(Codes::OPTION_CLIENTID)->getDuid().bytes(), kClientDuid);
  EXPECT_EQ(parsed.find<DHCPv6ServerIDOption>(Codes::OPTION_SERVERID)->getDuid().bytes(), kServerDuid);
  // Unicast reads the first 16 bytes of its 24-byte body as the server address.
  EXPECT_EQ(parsed.find<DHCPv6UnicastOption>(Codes::OPTION_UNICAST)->getServerAddress(),
            IPv6Address::FromString("2001:db8:9::101"));
  // Codes 7, 23 and 300 become DHCPv6UnknownOption, still found under their own code, with the
  // body kept as given.
  for (std::uint16_t code : {7, 23, 300}) {
    const auto option = parsed.get(static_cast<Codes>(code));
    ASSERT_TRUE(dynamic_cast<DHCPv6UnknownOption*>(option.get())) << code;
    EXPECT_EQ(option->getCode(), 0) << code;  // the factory builds unknown options with code 0
  }
  EXPECT_EQ(parsed.get(static_cast<Codes>(7))->getBody(), Bytes{255});
  // A missing code makes get throw std::runtime_error rather than return null; FAIL runs only if
  // it returns.
  try {
    parsed.get(Codes::OPTION_IA_NA);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Option not found");
  }
  // printImpl writes a title, a dashed rule, the option count and one Code line per option.
  std::ostringstream printed;
  Parse(Option(2, kServerDuid)).printImpl(printed);
  EXPECT_EQ(printed.str(), "DHCPv6OPTIONS \n--------------\nNumberOfOptions: 1\n Code 2\n");
}

TEST(DHCPv6Messages, IdentityAssociationSubOptions) {
  const Bytes head = {0, 0, 0, 1, 0, 0, 0, 60, 0, 0, 0, 105};
  // The constructor takes the body length and a pointer; twelve bytes hold only IAID, T1 and T2 as
  // big-endian 32-bit words, so there are no sub-options.
  const DHCPv6IANAOption bare(12, head.data());
  EXPECT_EQ(bare.getIAID(), 1u);
  EXPECT_EQ(bare.getT1(), 60u);
  EXPECT_EQ(bare.getT2(), 105u);
  EXPECT_FALSE(bare.getAddress());
  EXPECT_FALSE(bare.getStatus());

  // Two addresses keep the second; the status sits beside it; other codes are skipped.
  const Bytes body = Cat({head, Option(5, IAAddress(1, 10, 20)), Option(13, {0, 2, 'n', 'o'}), Option(99, {1}),
                          Option(5, IAAddress(2, 1001, 2002))});
  // The length passed is the whole body, head included; sub-options are read after the 12-byte
  // head.
  const DHCPv6IANAOption full(static_cast<std::uint16_t>(body.size()), body.data());
  ASSERT_TRUE(full.getAddress());
  EXPECT_EQ(full.getAddress()->getAddress(), IPv6Address::FromString("2001:db8:9::102"));
  EXPECT_EQ(full.getAddress()->getPreferredLifetime(), 1001u);
  EXPECT_EQ(full.getAddress()->getValidLifetime(), 2002u);
  ASSERT_TRUE(full.getStatus());
  // Status code is the first two body bytes, 0 2, big-endian; the text follows them.
  EXPECT_EQ(full.getStatus()->getStatusCode(), 2);
  // getBody returns every byte given, the head and the skipped code 99 included.
  EXPECT_EQ(full.getBody(), body);
}

// Truncated input: nothing is read beyond the bytes given (the sanitizers watch), and what
// does not fit is left out.
TEST(DHCPv6Messages, TruncatedOptionsAreLeftOut) {
  // A well-formed IA_NA head with IAID 1 and zero timers, so in the sub-cases only the sub-options
  // are short.
  const Bytes head = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes options;
    std::size_t kept;
  };
  // A 3-byte option header, a second option claiming 20 body bytes with 2 present (the server ID
  // before it survives, hence 1 kept), and bodies shorter than what IA_NA, unicast, status and IA
  // address read.
  const Case cases[] = {
      {"half an option header", {0, 1, 0}, 0},
      {"body past the end", Cat({Option(2, kServerDuid), {0, 1, 0, 20, 1, 2}}), 1},
      {"short IA_NA", Option(3, {0, 0, 0, 1, 0, 0}), 0},
      {"short unicast", Option(12, {0x20, 1}), 0},
      {"short status", Option(13, {0}), 0},
      {"short IA address at the top", Option(5, {1, 2, 3}), 0},
  };
  for (const Case& c : cases) {
    // Each case parses its own copy, so reads past the end leave this buffer instead of running
    // into neighbouring case data.
    const Bytes exact = c.options;
    EXPECT_EQ(Parse(exact).size(), c.kept) << c.name;
  }
  // The same checks one level down, inside an IA_NA body: a cut sub-option header, an address
  // claiming 24 bytes with 3 present, and address and status bodies too short to read.
  const Bytes subCases[] = {
      Cat({head, {0, 5, 0}}),                               // sub-option header cut
      Cat({head, {0, 5, 0, 24, 1, 2, 3}}),                  // address body past the IA_NA
      Cat({head, Option(5, {1, 2, 3, 4})}),                 // address body too short
      Cat({head, Option(13, {0})}),                         // status body too short
  };
  for (const Bytes& body : subCases) {
    // None may yield an address or a status; an exception here would fail the test, since nothing
    // catches it.
    const DHCPv6IANAOption iana(static_cast<std::uint16_t>(body.size()), body.data());
    EXPECT_FALSE(iana.getAddress());
    EXPECT_FALSE(iana.getStatus());
  }
  // A message shorter than its header reads as type 0 without options.
  const Bytes shortMessage = {2, 0};
  const DHCPv6Decoder decoder(shortMessage.data(), shortMessage.size(), {});
  EXPECT_EQ(decoder.getMessageType(), 0);
  EXPECT_EQ(decoder.getTransactionId(), 0u);
  EXPECT_EQ(decoder.getOptions().size(), 0u);
  // Validate still reports Ok for a message whose header could not be read.
  EXPECT_EQ(Validate(decoder), DHCPv6ValidationResult::Ok);
}

TEST(DHCPv6Messages, DecoderReadsTypeAndTwentyFourBitTransactionId) {
  // Byte 0 is the type; bytes 1 to 3 form the transaction id, so 0x01 0x12 0x34 gives 0x011234 and
  // the high id byte is kept.
  const Bytes message = Cat({{7, 0x01, 0x12, 0x34}, Option(1, kClientDuid)});
  const DHCPv6Decoder decoder(message.data(), message.size(), {});
  EXPECT_EQ(decoder.getMessageType(), 7);
  EXPECT_EQ(decoder.getTransactionId(), 0x011234u);
  EXPECT_TRUE(decoder.getOptions().has(Codes::OPTION_CLIENTID));
}

TEST(DHCPv6Messages, Printers) {
  // Codes 0, 13 and 20 have names; 10 and 21 fall back to a text spelled with a space, unlike the
  // name printed for code 0.
  EXPECT_EQ(Print(static_cast<Codes>(10)), "OPTION UNKNOWN");
  EXPECT_EQ(Print(static_cast<Codes>(0)), "OPTION_UNKNOWN");
  EXPECT_EQ(Print(static_cast<Codes>(13)), "OPTION_STATUS_CODE");
  EXPECT_EQ(Print(static_cast<Codes>(20)), "OPTION_RECONF_ACCEPT");
  EXPECT_EQ(Print(static_cast<Codes>(21)), "OPTION UNKNOWN");
  // Message types 0 and 14 print an error text, 11 and 13 their names.
  EXPECT_EQ(Print(static_cast<DHCPv6MessageType>(14)), "ERROR - UNKNOWN OPTIONCODE");
  EXPECT_EQ(Print(static_cast<DHCPv6MessageType>(0)), "ERROR - UNKNOWN OPTIONCODE");
  EXPECT_EQ(Print(static_cast<DHCPv6MessageType>(11)), "INFORMATION_REQUEST");
  EXPECT_EQ(Print(static_cast<DHCPv6MessageType>(13)), "RELAY_REPLY");
  // Status 5 has a name and 6 does not; DUID type 3 prints DUID_LL and 4 an unknown text.
  EXPECT_EQ(Print(static_cast<DHCPv6StatusCode>(6)), "ERROR -  UNKNOWN STATUS");
  EXPECT_EQ(Print(static_cast<DHCPv6StatusCode>(5)), "USE_MULTICAST");
  EXPECT_EQ(Print(static_cast<DUIDTYPE>(3)), "DUID_LL");
  EXPECT_EQ(Print(static_cast<DUIDTYPE>(4)), "UNKNOWN DUID TYPE");
}
