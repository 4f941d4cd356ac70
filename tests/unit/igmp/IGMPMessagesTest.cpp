/*
 * Checks IGMP message building, validation and printing apart from the protocol layer. Builders
 * write into a Stack::Packet and BytesOf copies the bytes out. Check runs one decoder type over
 * raw bytes and returns its IGMPValidationResult. The expected bytes come from the test bed's
 * WithChecksum, Version12Message and Version3Query. Those same helpers build the messages the
 * protocol tests feed in.
 */
#include "IGMPTestBed.h"

#include <Calverin/Stack/IGMPv3Decoders.h>
#include <Calverin/Stack/IGMPv3Packets.h>

#include <gtest/gtest.h>

#include <sstream>

namespace Calverin {
namespace Testing {
namespace {

using Stack::IGMPValidationResult;
using R = IGMPValidationResult;

Bytes BytesOf(const Stack::Packet& p) { return Bytes(p.data(), p.data() + p.size()); }

// Every decoder type is driven the same way, by pointer and size, so one helper covers the whole
// validation table.
template <typename Decoder>
R Check(const Bytes& m) {
  return Stack::Validate(Decoder(m.data(), m.size()));
}

TEST(IGMPMessages, Version12MessagesAreEightBytesWithChecksum) {
  const IPv4Address group(224, 1, 2, 3);
  struct Case {
    void (*make)(Stack::Packet&, const IPv4Address&);
    std::uint8_t type;
  } cases[] = {{Stack::MakeIGMPv1MembershipReport, 0x12},
               {Stack::MakeIGMPv2MembershipReport, 0x16},
               {Stack::MakeIGMPv2LeaveGroup, 0x17}};
  for (const Case& c : cases) {
    Stack::Packet p;
    c.make(p, group);
    const Bytes m = BytesOf(p);
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[0], c.type);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(Bytes(m.begin() + 4, m.end()), (Bytes{0xE0, 1, 2, 3}));
    // With a correct Internet checksum, the ones'-complement sum of the whole message, checksum
    // included, comes to 0xFFFF.
    EXPECT_EQ(Stack::CheckSum16(m.data(), m.size()), 0xFFFF);
  }
}

TEST(IGMPMessages, SourceListChangeRecordsPutAllowBeforeBlock) {
  Stack::Packet p;
  Stack::MakeIGMPv3SourceListChangeReport(p, kGroup, {kSourceA}, {kSourceB});
  SentIGMP report;
  report.message = BytesOf(p);
  EXPECT_EQ(Stack::CheckSum16(report.message.data(), report.message.size()), 0xFFFF);
  // records() reads the report back; the allow record (type 5) must come first and the block
  // record (type 6) second.
  const auto records = report.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, 5);
  EXPECT_EQ(records[0].sources, std::set<IPv4Address>{kSourceA});
  EXPECT_EQ(records[1].type, 6);
  EXPECT_EQ(records[1].sources, std::set<IPv4Address>{kSourceB});

  Stack::Packet blockOnly;
  // With an empty allow list only the block record is written and the count 1 is returned. The
  // record starts at byte 0 of the packet, with no report header in front of it.
  EXPECT_EQ(Stack::AddIGMPv3SourceListChangeRecords(blockOnly, kGroup, {}, {kSourceB}), 1);
  EXPECT_EQ(blockOnly.data()[0], 6);
}

TEST(IGMPMessages, ModeRecordsRefuseAnInvalidMode) {
  Stack::Packet p;
  // 2 is outside the filter modes, so each record builder must throw IGMPv3InvalidConversion
  // naming the record type it could not pick.
  const auto bad = static_cast<Stack::IGMPv3FilterMode>(2);
  try {
    Stack::MakeIGMPv3CurrentStateGroupRecord(p, kGroup, bad, {});
    FAIL();
  } catch (const Stack::IGMPv3InvalidConversion& e) {
    EXPECT_EQ(e.getArgString(), "IGMPv3 Current State Record Type");
  }
  try {
    Stack::AddIGMPv3FilterModeChangeRecord(p, kGroup, bad, {});
    FAIL();
  } catch (const Stack::IGMPv3InvalidConversion& e) {
    EXPECT_EQ(e.getArgString(), "Filter Mode Change Record Type");
  }
  Stack::MakeIGMPv3FilterModeChangeReport(p, kGroup, Stack::IGMPv3FilterMode::Exclude, {});
  EXPECT_EQ(BytesOf(p), WithChecksum({0x22, 0, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 239, 1, 2, 3}));
  EXPECT_EQ(Check<Stack::IGMPv3ReportDecoder>(BytesOf(p)), R::Ok);
}

TEST(IGMPMessages, ValidationTable) {
  const Bytes v2Report = Version12Message(0x16, 0, kGroup);
  const Bytes v1Query = Version12Message(0x11, 0, IPv4Address());
  Bytes badChecksum = v2Report;
  // Flipping one checksum byte breaks only the checksum. Its first four bytes then make shortBad,
  // which is wrong in both checksum and length.
  badChecksum[2] ^= 0xff;
  Bytes shortBad(badChecksum.begin(), badChecksum.begin() + 4);
  const Bytes unknown = Version12Message(0x13, 0, kGroup);
  const Bytes tenByteQuery = WithChecksum({0x11, 10, 0, 0, 0, 0, 0, 0, 0, 0});
  const Bytes v3General = Version3Query(IPv4Address());
  const Bytes v3GeneralWithSource = Version3Query(IPv4Address(), 100, 2, 125, {kSourceA});
  Bytes v3Truncated = Version3Query(kGroup, 100, 2, 125, {kSourceA});
  v3Truncated.resize(12);
  v3Truncated = WithChecksum(v3Truncated);  // claims a source it does not carry
  const Bytes emptyReport = WithChecksum({0x22, 0, 0, 0, 0, 0, 0, 0});
  Bytes longV2Report = v2Report;
  longV2Report.insert(longV2Report.end(), {0, 0});
  longV2Report = WithChecksum(longV2Report);

  EXPECT_EQ(Check<Stack::IGMPv3LegacyDecoder>(v2Report), R::Ok);
  // For the legacy decoder a bad checksum outranks a short length: shortBad gives BadChecksum,
  // while a 4-byte message with a correct checksum gives BadLength.
  EXPECT_EQ(Check<Stack::IGMPv3LegacyDecoder>(shortBad), R::BadChecksum);
  EXPECT_EQ(Check<Stack::IGMPv3LegacyDecoder>(WithChecksum({0x11, 0, 0, 0})), R::BadLength);
  EXPECT_EQ(Check<Stack::IGMPv3LegacyDecoder>(unknown), R::UnknownType);

  EXPECT_EQ(Check<Stack::IGMPInteropQueryDecoder>(v1Query), R::Ok);
  // A 10-byte query fits neither the 8-byte older query nor the 12-byte IGMPv3 query header, so
  // both query decoders report BadLength.
  EXPECT_EQ(Check<Stack::IGMPInteropQueryDecoder>(tenByteQuery), R::BadLength);
  EXPECT_EQ(Check<Stack::IGMPInteropQueryDecoder>(v2Report), R::WrongType);
  EXPECT_EQ(Check<Stack::IGMPInteropQueryDecoder>(unknown), R::UnknownType);

  EXPECT_EQ(Check<Stack::IGMPv3QueryDecoder>(v3General), R::Ok);
  EXPECT_EQ(Check<Stack::IGMPv3QueryDecoder>(v3GeneralWithSource), R::GeneralQueryWithSources);
  EXPECT_EQ(Check<Stack::IGMPv3QueryDecoder>(v3Truncated), R::BadLength);
  EXPECT_EQ(Check<Stack::IGMPv3QueryDecoder>(tenByteQuery), R::BadLength);

  EXPECT_EQ(Check<Stack::IGMPv3ReportDecoder>(emptyReport), R::Ok);
  // A report whose count says one record but which holds none is BadLength; the empty report with
  // count 0 is Ok.
  EXPECT_EQ(Check<Stack::IGMPv3ReportDecoder>(WithChecksum({0x22, 0, 0, 0, 0, 0, 0, 1})), R::BadLength);
  EXPECT_EQ(Check<Stack::IGMPv3ReportDecoder>(Version12Message(0x16, 0, IPv4Address(239, 1, 0, 0))), R::WrongType);

  // Record types 0 and 7 lie outside 1 to 6, so they are UnknownType. A type 1 record that
  // announces one source but holds only its 8-byte header is BadLength.
  EXPECT_EQ(Check<Stack::IGMPv3GroupRecordDecoder>(Bytes{0, 0, 0, 0, 239, 1, 2, 3}), R::UnknownType);
  EXPECT_EQ(Check<Stack::IGMPv3GroupRecordDecoder>(Bytes{7, 0, 0, 0, 239, 1, 2, 3}), R::UnknownType);
  EXPECT_EQ(Check<Stack::IGMPv3GroupRecordDecoder>(Bytes{1, 0, 0, 1, 239, 1, 2, 3}), R::BadLength);

  // The interop decoder accepts a v2 report padded to 10 bytes but refuses IGMPv3 queries and
  // IGMPv3 reports as WrongType.
  EXPECT_EQ(Check<Stack::IGMPv3InteropDecoder>(longV2Report), R::Ok);
  EXPECT_EQ(Check<Stack::IGMPv3InteropDecoder>(Version3Query(kGroup)), R::WrongType);
  EXPECT_EQ(Check<Stack::IGMPv3InteropDecoder>(emptyReport), R::WrongType);
}

TEST(IGMPMessages, MultiValueCodesAndPrinters) {
  using Stack::operator<<;  // a duration finds no printer by its own namespace
  // Codes from 128 up are floating point. 0x8A is 1000 1010: exponent 0 and mantissa 10, so (10 +
  // 16) << (0 + 3) = 208. Codes below 128 are taken as they are.
  EXPECT_EQ((Stack::IGMPv3MultiValueCode{0x8A}.decode()), 208u);
  EXPECT_EQ((Stack::IGMPv3MultiValueCode{127}.decode()), 127u);
  std::ostringstream os;
  os << Stack::IGMPv3Type::Version2LeaveGroup << "|" << static_cast<Stack::IGMPv3Type>(0x42) << "|"
     << Stack::IGMPv3RecordType::BLOCK_OLD_SOURCES << "|" << Stack::IGMPv3FilterMode::Exclude << "|"
     << static_cast<Stack::IGMPv3FilterMode>(9) << "|" << Stack::IGMPv3MultiValueCode{0x8A} << "|"
     << static_cast<Stack::IGMPVersion>(7) << "|" << Stack::Deciseconds(12) << "|" << 255;
  // Known values print as name and hex code, and unknown ones as "Unknown" with the code. Filter
  // modes print as lowercase names, versions in decimal and durations with their unit. A plain int
  // is still printed as a number.
  EXPECT_EQ(os.str(),
            "Version2LeaveGroup (0x17)|Unknown (0x42)|BLOCK_OLD_SOURCES (0x06)|exclude|Unknown (0x09)|"
            "Mantissa: 10, Exponent: 0|Unknown (7)|12 [deciseconds]|255");
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
