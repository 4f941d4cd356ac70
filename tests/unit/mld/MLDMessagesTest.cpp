/*
 * Checks the MLD stack in three parts: five decoders that each judge the same crafted ICMPv6
 * message by length, type and checksum; the query decoder's accessors and its text dump; and the
 * builders that write MLDv2 records and reports into a packet. Messages come from the test bed's
 * body helpers wrapped by ICMPv6Message, with kQuerier as source and kTo as destination, so their
 * checksums cover that pseudo-header unless a test builds one by hand.
 */
#include "MLDTestBed.h"

#include <Calverin/Stack/MLDDecoders.h>
#include <Calverin/Stack/MLDMessages.h>

#include <gtest/gtest.h>

#include <sstream>

namespace Calverin {
namespace Testing {
namespace {

using Stack::MLDValidationResult;
using R = MLDValidationResult;

// All-nodes destination; Judge uses it for every pseudo-header unless another address is passed.
const IPv6Address kTo = IPv6Address::FromString("ff02::1");

// Streams any value through operator<< so the printed names of enums and value codes can be
// compared as strings.
template <typename T>
std::string Text(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// Every decoder's verdict on one message, legacy decoder first.
struct Verdicts {
  R legacy, interopQuery, query, report, interop;
};

// The legacy decoder is built once and each of the other four is constructed from it, so all five
// see the same bytes, source and destination.
Verdicts Judge(const Bytes& m, const IPv6Address& to = kTo) {
  const Stack::MLDv2LegacyDecoder legacy(m.data(), m.size(), kQuerier, to);
  return {Validate(legacy), Validate(Stack::MLDInteropListenerQueryDecoder(legacy)),
          Validate(Stack::MLDv2ListenerQueryDecoder(legacy)), Validate(Stack::MLDv2ReportDecoder(legacy)),
          Validate(Stack::MLDv2InteropDecoder(legacy))};
}

// Each of the five comparisons is labelled with `what`, so a failing verdict names the message it
// came from.
void ExpectVerdicts(const Bytes& m, Verdicts expected, const char* what) {
  const Verdicts v = Judge(m);
  EXPECT_EQ(v.legacy, expected.legacy) << what;
  EXPECT_EQ(v.interopQuery, expected.interopQuery) << what;
  EXPECT_EQ(v.query, expected.query) << what;
  EXPECT_EQ(v.report, expected.report) << what;
  EXPECT_EQ(v.interop, expected.interop) << what;
}

TEST(MLDDecoders, ValidationByLengthTypeAndChecksum) {
  // Type 130 with a 20-byte version 1 body is 24 bytes: 4 for type, code and checksum, 2 delay, 2
  // reserved, 16 address. Only the version 2 query decoder calls it short, and the report decoder
  // refuses the type.
  const Bytes v1Query = ICMPv6Message(130, Version1Body(1000, IPv6Address()), kQuerier, kTo);
  ExpectVerdicts(v1Query, {R::Ok, R::Ok, R::BadLength, R::WrongType, R::Ok}, "24-byte query");
  // One or three trailing zero bytes give 25 or 27 bytes: the legacy and interop decoders still
  // accept them, neither query decoder does.
  for (std::size_t extra : {1, 3}) {
    const Bytes m = ICMPv6Message(130, Concat({Version1Body(1000, IPv6Address()), Bytes(extra, 0)}), kQuerier, kTo);
    ExpectVerdicts(m, {R::Ok, R::BadLength, R::BadLength, R::WrongType, R::Ok}, "25 to 27 bytes");
  }
  // The version 2 body is 24 bytes (code, reserved, address, then the QRV byte, QQIC byte and a
  // 2-byte source count), so the message is 28 bytes and the interop decoder now reports the wrong
  // type.
  const Bytes v2Query = ICMPv6Message(130, Version2QueryBody(IPv6Address()), kQuerier, kTo);
  ExpectVerdicts(v2Query, {R::Ok, R::BadLength, R::Ok, R::WrongType, R::WrongType}, "28-byte query");
  Bytes claimsOne = Version2QueryBody(kGroup);
  // Body byte 23 is the low byte of the source count: one source is claimed, but none of its 16
  // bytes follow.
  claimsOne[23] = 1;
  ExpectVerdicts(ICMPv6Message(130, claimsOne, kQuerier, kTo), {R::Ok, R::BadLength, R::BadLength, R::WrongType, R::WrongType},
                 "one source claimed, none held");
  // 28 bytes plus two 16-byte sources is 60. With the unspecified address this is a general query
  // listing sources, which the query decoder rejects; the same sources on kGroup pass.
  const Bytes generalWithSources = ICMPv6Message(130, Version2QueryBody(IPv6Address(), 1000, 2, {kS1, kS2}), kQuerier, kTo);
  ASSERT_EQ(generalWithSources.size(), 60u);
  EXPECT_EQ(Judge(generalWithSources).query, R::GeneralQueryWithSources);
  EXPECT_EQ(Judge(ICMPv6Message(130, Version2QueryBody(kGroup, 1000, 2, {kS1, kS2}), kQuerier, kTo)).query, R::Ok);

  // A report of two records in 48 bytes passes though its records claim sources it lacks.
  Bytes report = {0, 0, 0, 2};
  // Each record is type 1, an auxiliary length of 0, a source count of 9 and kGroup, 20 bytes in
  // all: 4 + 2 × 20 = 44 body bytes, plus the 4-byte header.
  for (int r = 0; r < 2; ++r) report = Concat({report, {1, 0, 0, 9}, AddressBytes(kGroup)});
  EXPECT_EQ(Judge(ICMPv6Message(143, report, kQuerier, kTo)).report, R::Ok);

  // No decoder knows type 200; the interop query decoder still answers BadLength for the 28 bytes.
  ExpectVerdicts(ICMPv6Message(200, Version2QueryBody(kGroup), kQuerier, kTo),
                 {R::UnknownType, R::BadLength, R::UnknownType, R::UnknownType, R::UnknownType}, "type 200");
  // A version 1 report body under type 131: only the interop decoder accepts it.
  const Bytes v1Report = ICMPv6Message(131, Version1Body(0, kGroup), kQuerier, kTo);
  EXPECT_EQ(Judge(v1Report).interopQuery, R::WrongType);
  EXPECT_EQ(Judge(v1Report).report, R::WrongType);
  EXPECT_EQ(Judge(v1Report).interop, R::Ok);
  EXPECT_EQ(Judge(ICMPv6Message(131, Version2QueryBody(kGroup), kQuerier, kTo)).query, R::WrongType);

  // The checksum covers the pseudo-header: one that verifies without it fails everywhere.
  Bytes bare = {130, 0, 0, 0};
  bare = Concat({bare, Version1Body(1000, IPv6Address())});
  // CheckSum16 of the bare message, inverted and stored big-endian in bytes 2 and 3, is right only
  // when the pseudo-header is left out, which every decoder includes.
  const auto sum = static_cast<std::uint16_t>(~Stack::CheckSum16(bare.data(), bare.size()));
  bare[2] = std::uint8_t(sum >> 8);
  bare[3] = std::uint8_t(sum);
  ExpectVerdicts(bare, {R::BadChecksum, R::BadChecksum, R::BadChecksum, R::BadChecksum, R::BadChecksum}, "bare sum");
  // The same bytes judged with kGroup as destination change the pseudo-header, so the checksum no
  // longer verifies.
  EXPECT_EQ(Judge(v1Query, kGroup).legacy, R::BadChecksum);  // another destination
  // A 16-byte body makes 20 bytes, under the 24 of the smallest message.
  EXPECT_EQ(Judge(ICMPv6Message(130, Bytes(16, 0), kQuerier, kTo)).legacy, R::BadLength);  // 20 bytes
}

TEST(MLDDecoders, AccessorsAndDumps) {
  // Code 0x8001 has its top bit set, so it is read as mantissa 1 and exponent 0: (0x1000 | 1) << 3
  // = 32776. Sources are listed kS2 first.
  const Bytes m = ICMPv6Message(130, Version2QueryBody(kGroup, 0x8001, 3, {kS2, kS1}), kQuerier, kTo);
  const Stack::MLDv2ListenerQueryDecoder q{Stack::MLDv2LegacyDecoder(m.data(), m.size(), kQuerier, kTo)};
  EXPECT_EQ(q.getMulticastAddress(), kGroup);
  EXPECT_FALSE(q.isGeneralQuery());
  EXPECT_EQ(q.getQRV(), 3);
  EXPECT_EQ(q.getMaximumResponseCode().decode(), 32776u);
  // Sources come back as a set, so the wire order kS2, kS1 does not show.
  EXPECT_EQ(q.getSourceAddresses(), (std::set<IPv6Address>{kS1, kS2}));
  EXPECT_EQ(q.getSource(), kQuerier);
  EXPECT_EQ(q.getDestination(), kTo);
  std::ostringstream os;
  q.printImpl(os);
  EXPECT_EQ(os.str().substr(0, 30), "Type: MulticastListenerQuery\nC");
  // QQIV 125 is the literal byte Version2QueryBody writes; NumberOfSources counts the two appended
  // sources.
  EXPECT_NE(os.str().find("Max Resp Code: Mantissa: 1, Exponent: 0\nMulticastAddress: " + Text(kGroup) + "\nS Flag: 0\nQRV: 3\n"
                          "QQIV: 125\nNumberOfSources: 2\n"),
            std::string::npos)
      << os.str();
}

TEST(MLDTypes, ValueCodesAndNames) {
  // Codes below 0x8000 decode as themselves (0x0fa0 is 4000); from 0x8000 on they decode as
  // mantissa and exponent, e.g. 0x8fff gives (0x1000 | 0xfff) << 3 = 65528.
  EXPECT_EQ((Stack::MLDv2Multi16ValueCode{0x8000}.decode()), 32768u);
  EXPECT_EQ((Stack::MLDv2Multi16ValueCode{0x8fff}.decode()), 65528u);
  EXPECT_EQ((Stack::MLDv2Multi16ValueCode{0x0fa0}.decode()), 4000u);
  EXPECT_EQ(Text(Stack::MLDv2Multi16ValueCode{0x8000}), "Mantissa: 0, Exponent: 0");
  EXPECT_EQ(Text(Stack::MLDv2Multi16ValueCode{0x0fa0}), "4000");
  // The 8-bit form works alike: 0x8f gives (0x10 | 0xf) << 3 = 248.
  EXPECT_EQ((Stack::MLDv2Multi8ValueCode{0x8f}.decode()), 248u);
  EXPECT_EQ(Text(Stack::MLDv2RecordType::MODE_IS_INCLUDE), "MODE_IS_INCLUDE (0x01)");
  // Values outside an enum print as Unknown with the raw number, in hex for record types and
  // filter modes and in decimal for versions.
  EXPECT_EQ(Text(static_cast<Stack::MLDv2RecordType>(7)), "Unknown (0x07)");
  EXPECT_EQ(Text(Stack::MLDv2FilterMode::Exclude), "exclude");
  EXPECT_EQ(Text(static_cast<Stack::MLDv2FilterMode>(2)), "Unknown (0x02)");
  EXPECT_EQ(Text(Stack::MLDVersion::MLDv2), "MLDv2");
  EXPECT_EQ(Text(static_cast<Stack::MLDVersion>(3)), "Unknown (3)");
}

TEST(MLDMessages, RecordsAndReports) {
  Stack::Packet p;
  // One record per nonempty list: type 5 for the allowed source kS1, then type 6 for kS2 and kS3.
  EXPECT_EQ(Stack::AddMLDv2SourceListChangeRecords(p, kGroup, {kS1}, {kS2, kS3}), 2);
  const Bytes b = BytesOf(p);
  // A record is 20 bytes of type, lengths and address plus 16 per source: 36 for the first, 52 for
  // the second.
  ASSERT_EQ(b.size(), 20u + 16 + 20 + 32);
  EXPECT_EQ(b[0], 5);  // ALLOW_NEW_SOURCES first on the wire
  EXPECT_EQ(SentMLD::Address(b, 4), kGroup);
  // The second record starts at 20 + 16 = 36; its sources follow 20 bytes later, at 56 and 72.
  EXPECT_EQ(b[36], 6);
  EXPECT_EQ(SentMLD::Address(b, 56), kS3);  // descending order
  EXPECT_EQ(SentMLD::Address(b, 72), kS2);

  Stack::Packet block;
  EXPECT_EQ(Stack::AddMLDv2SourceListChangeRecords(block, kGroup, {}, {kS1}), 1);
  EXPECT_EQ(block.data()[0], 6);

  Stack::Packet empty;
  Stack::MakeMLDv2CurrentStateReport(empty, 0);
  // Type 143, code 0, a checksum still zero, two reserved bytes and a record count of 0.
  EXPECT_EQ(BytesOf(empty), (Bytes{143, 0, 0, 0, 0, 0, 0, 0}));

  Stack::Packet bad;
  // Filter mode 2 is neither include nor exclude; both builders throw, and the emptiness check
  // below shows nothing was written before the throw.
  EXPECT_THROW(Stack::MakeMLDv2CurrentStateMulticastAddressRecord(bad, kGroup, static_cast<Stack::MLDv2FilterMode>(2), {}),
               Stack::MLDv2InvalidConversion);
  EXPECT_THROW(Stack::AddMLDv2FilterModeChangeRecord(bad, kGroup, static_cast<Stack::MLDv2FilterMode>(2), {}),
               Stack::MLDv2InvalidConversion);
  EXPECT_TRUE(bad.empty());

  Stack::Packet done;
  Stack::AddMLDInteropReport(done, Stack::ICMPv6Type::MulticastListenerDone, kGroup);
  // After the checksum is written with this source and destination, summing the 24 bytes with the
  // same pseudo-header yields 0xffff.
  Stack::GenerateIPv6HigherLayerChecksum(done, kLinkLocal, kAllRouters);
  const Bytes d = BytesOf(done);
  ASSERT_EQ(d.size(), 24u);
  EXPECT_EQ(d[0], 132);
  EXPECT_EQ(SentMLD::Address(d, 8), kGroup);
  EXPECT_EQ(Stack::SumICMPv6(kLinkLocal, kAllRouters, d.data(), d.size()), 0xffff);
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
