/*
 * Checks the TCP wire format and out-of-order receive storage. Segments are built with the test
 * bed's Encode, which pads options to whole words, and then parsed back with TCPDecoder. Header
 * length, checksum and SACK option walking are checked that way. ReceiveOutOfOrder is checked by
 * inserting byte stretches and listing the [start, end) sequence ranges it holds.
 */
#include "TCP/ReceiveOutOfOrder.h"

#include "TCPTestBed.h"

#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

// Payload lengths 0, 1, 7 and 1460 include odd counts, so the checksum must sum a trailing single
// byte. The sequence number 0xfffffff0 sits just below wraparound.
TEST(TCPSegmentTest, HeaderLayoutAndChecksumOverBothFamilies) {
  for (const auto& addresses : {std::make_pair(IPAddress("10.0.0.1"), IPAddress("10.0.0.2")),
                                std::make_pair(IPAddress("2001:db8::1"), IPAddress("2001:db8::2"))}) {
    for (std::size_t payload : {0u, 1u, 7u, 1460u}) {
      Segment s;
      s.sourcePort = 1234;
      s.destinationPort = 80;
      s.seq = 0xfffffff0;
      s.ack = 77;
      s.flags = TCPFlagACK;
      for (std::size_t i = 0; i < payload; ++i) s.payload.push_back(static_cast<std::uint8_t>(i * 13));
      const Bytes bytes = Encode(s, addresses.first, addresses.second);
      // With no options the data offset is 5 words, so the header is 20 bytes.
      EXPECT_EQ(bytes[12] >> 4, 5);
      // A correct Internet checksum folds to all ones over the pseudo-header and segment.
      EXPECT_EQ(TCPChecksumFold(addresses.first, addresses.second, bytes.data(), bytes.size()), 0xFFFF);
      // Either address swapped breaks it.
      EXPECT_NE(TCPChecksumFold(addresses.second, addresses.second, bytes.data(), bytes.size()), 0xFFFF);
    }
  }
  // A SACK option of length 34 padded with zeros to 36 bytes gives a 20 + 36 = 56 byte header,
  // which is 14 words.
  Segment sack;
  sack.options = {5, 34};
  sack.options.resize(36, 0);
  EXPECT_EQ(Encode(sack, IPAddress("10.0.0.1"), IPAddress("10.0.0.2"))[12] >> 4, 14);
}

TEST(TCPSegmentTest, SackOptionLengths) {
  struct Case {
    std::uint8_t length;
    std::size_t blocks;
  };
  // A SACK option holds 2 + 8 × blocks bytes, so 10 to 34 give one to four blocks. Lengths 2 and
  // 12 give none.
  for (const Case c : {Case{10, 1}, Case{18, 2}, Case{26, 3}, Case{34, 4}, Case{2, 0}, Case{12, 0}}) {
    Segment s;
    // The two leading NOPs put the SACK blocks on a word boundary.
    s.options = {1, 1, 5, c.length};
    for (std::uint8_t i = 2; i < c.length; ++i) s.options.push_back(i);
    const Bytes bytes = Encode(s, IPAddress("10.0.0.1"), IPAddress("10.0.0.2"));
    const TCPDecoder d(bytes.data(), bytes.size(), {});
    EXPECT_EQ(d.getSackBlocks().size(), c.blocks) << int(c.length);
  }
  // An option running past the header ends the walk.
  Segment bad;
  // The MSS option claims 40 bytes, but only 4 option bytes follow the fixed header.
  bad.options = {2, 40, 5, 0xb4};
  const Bytes bytes = Encode(bad, IPAddress("10.0.0.1"), IPAddress("10.0.0.2"));
  std::size_t n = 0;
  EXPECT_EQ(TCPDecoder(bytes.data(), bytes.size(), {}).findOption(2, n), nullptr);
}

namespace {
using Stretches = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
// Each stretch's byte count must equal its sequence span, so wraparound stretches are measured
// modulo 2^32.
Stretches Held(const TCP::ReceiveOutOfOrder& store) {
  Stretches out;
  for (const auto& s : store) {
    out.emplace_back(s.mSeq, s.mEndSeq);
    EXPECT_EQ(s.size(), s.mEndSeq - s.mSeq);
  }
  return out;
}
}  // namespace

TEST(ReceiveOutOfOrderTest, InsertionKeepsStretchesApart) {
  struct Case {
    Stretches before;
    std::pair<std::uint32_t, std::uint32_t> insert;
    Stretches after;
  };
  // Case by case: adjoining stretches merge, an overlap splits at 3000, a contained insert changes
  // nothing, gaps stay apart, and a stretch across sequence wraparound still joins its successor.
  const Case cases[] = {
      {{}, {2000, 3000}, {{2000, 3000}}},
      {{{2000, 3000}}, {3000, 3500}, {{2000, 3500}}},
      {{{2000, 3000}}, {1500, 3499}, {{1500, 3000}, {3000, 3499}}},
      {{{2000, 3000}}, {2200, 2400}, {{2000, 3000}}},
      {{{2000, 3000}}, {500, 1000}, {{500, 1000}, {2000, 3000}}},
      {{{2000, 3000}, {4000, 5000}}, {3100, 3200}, {{2000, 3000}, {3100, 3200}, {4000, 5000}}},
      {{{0xfffffff0, 0x10}}, {0x10, 0x20}, {{0xfffffff0, 0x20}}},
  };
  for (const Case& c : cases) {
    TCP::ReceiveOutOfOrder store;
    for (const auto& s : c.before) {
      const Bytes data(s.second - s.first, 1);
      store.insert(s.first, data.data(), data.size());
    }
    Bytes data(c.insert.second - c.insert.first);
    // Each inserted byte carries the low bits of its own sequence number.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(c.insert.first + i);
    store.insert(c.insert.first, data.data(), data.size());
    EXPECT_EQ(Held(store), c.after);
  }
}
