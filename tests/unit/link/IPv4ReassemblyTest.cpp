/*
 * Tests IPv4PacketReassembler, which rebuilds one datagram from its fragments, and
 * IPv4ReassemblyTable, which keeps a reassembler per identification. Datagrams come from
 * MakeDatagram and are cut either by FragmentIPv4Packet through Cut or by hand with MakeFragment,
 * then fed in chosen orders. The result must equal Whole of the original: the datagram with flags
 * and offset cleared and a fresh checksum. Overlaps, repeats and fragments beyond the largest
 * possible datagram are checked against the AddResult they should give, and the table's limit on
 * datagrams in progress is exercised. When tshark is installed, its own reassembly of the same
 * fragments is compared byte for byte.
 */
#include <Calverin/Stack/IPv4Decoder.h>
#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/IPv4PacketReassembler.h>
#include <Calverin/Stack/IPv4ReassemblyTable.h>

#include "IPv4TestDatagrams.h"
#include "PcapTestFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <stdexcept>

using namespace Calverin;
using namespace Calverin::Stack;
using Testing::MakeDatagram;
using Testing::MakeFragment;
using AddResult = IPv4PacketReassembler::AddResult;
using Bytes = std::vector<std::uint8_t>;

namespace {

IPv4Decoder Decode(const Bytes& b) { return IPv4Decoder(b.data(), b.size()); }

// Turns FragmentIPv4Packet's output parameter into a returned vector.
std::vector<Bytes> Cut(const Bytes& packet, unsigned mtu) {
  std::vector<Bytes> out;
  FragmentIPv4Packet(packet, mtu, out);
  return out;
}

// What a receiver should deliver: the datagram with flags and offset 0 and a fresh checksum.
Bytes Whole(Bytes packet) {
  // Bytes 6 and 7 hold the flags and fragment offset; clearing them changes the header, so the
  // checksum must be rewritten.
  packet[6] = packet[7] = 0;
  Testing::FixChecksum(packet);
  return packet;
}

// Two lowercase hex digits per byte from index `from` on, the form tshark prints for data.data;
// `from` skips the header.
std::string Hex(const Bytes& b, std::size_t from) {
  std::ostringstream s;
  for (std::size_t i = from; i < b.size(); ++i) s << std::hex << std::setw(2) << std::setfill('0') << unsigned(b[i]);
  return s.str();
}

}  // namespace

TEST(IPv4Reassembly, CompletesInAnyOrder) {
  const auto packet = MakeDatagram(3000, {0x94, 0x04, 0x00, 0x00}, 0x0101);
  // 1000 − 24 header bytes leave 976, already a multiple of 8; 3 × 976 = 2928, and the remaining
  // 72 bytes make a fourth fragment.
  const auto fragments = Cut(packet, 1000);
  ASSERT_EQ(fragments.size(), 4u);
  // In order, reversed, and two shuffles; the first index of each order starts the reassembler.
  const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}, {1, 3, 0, 2}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    IPv4PacketReassembler r(Decode(fragments[order[0]]));
    EXPECT_FALSE(r.isComplete());
    for (std::size_t i = 1; i < order.size(); ++i) {
      EXPECT_EQ(r.addFragment(Decode(fragments[order[i]])), AddResult::Added);
      // The datagram is complete only after the last of the four is added, whatever the order.
      EXPECT_EQ(r.isComplete(), i + 1 == order.size());
    }
    // Counts payload bytes only, without headers.
    EXPECT_EQ(r.getReceivedPayloadCount(), 3000u);
    EXPECT_EQ(r.getCompletePacket(), Whole(packet));
  }
}

TEST(IPv4Reassembly, KeepsTheHeaderOfTheFirstFragmentThatCame) {
  const auto packet = MakeDatagram(64, {}, 0x0202);
  // The last 32 payload bytes, with More Fragments clear, arrive before the first fragment.
  auto tail = MakeFragment(packet, 32, 64, false);
  tail[8] = 17;  // a different time to live on the fragment that arrives first
  Testing::FixChecksum(tail);
  IPv4PacketReassembler r(Decode(tail));
  r.addFragment(Decode(MakeFragment(packet, 0, 32, true)));
  ASSERT_TRUE(r.isComplete());
  const auto whole = r.getCompletePacket();
  // The delivered header is the tail's, with its time to live of 17, not the header of the
  // fragment at offset 0.
  EXPECT_EQ(whole[8], 17);
  EXPECT_EQ(whole[6], 0);
  EXPECT_EQ(whole[7], 0);
  EXPECT_EQ(Decode(whole).validate(), IPv4ValidationResult::Ok);
  // Without options the payload begins at byte 20.
  EXPECT_TRUE(std::equal(whole.begin() + 20, whole.end(), packet.begin() + 20));
}

// Each case files fragments (payload ranges of one 48-byte datagram, or the same ranges with
// altered bytes) and tells what each add gives and whether the datagram ends complete.
TEST(IPv4Reassembly, OverlapsAndRepeatsFollowTheCoveredBytes) {
  const auto packet = MakeDatagram(48, {}, 0x0303);
  auto altered = packet;
  // Every payload byte is flipped, so any range taken from altered differs from the same range of
  // packet.
  for (std::size_t i = 20; i < altered.size(); ++i) altered[i] ^= 0xff;
  struct Slice {
    std::size_t begin, end;
    bool more;
    bool alteredBytes;
    AddResult expected;
  };
  struct Case {
    const char* name;
    std::vector<Slice> slices;  // the first one starts the reassembler
    bool complete;
  };
  // Every range starts at a multiple of 8 because MakeFragment stores begin / 8 as the offset; in
  // the gap case, 0–16 and 8–24 cover 0–24 and 32–48 ends the datagram, leaving 24–32 missing.
  const std::vector<Case> cases = {
      {"exact repeat is ignored",
       {{0, 24, true, false, AddResult::Added}, {0, 24, true, false, AddResult::Repeated},
        {24, 48, false, false, AddResult::Added}},
       true},
      {"overlap hiding a gap is not complete",
       {{0, 16, true, false, AddResult::Added}, {8, 24, true, false, AddResult::Added},
        {32, 48, false, false, AddResult::Added}},
       false},
      {"the gap filled later completes",
       {{0, 16, true, false, AddResult::Added}, {8, 24, true, false, AddResult::Added},
        {32, 48, false, false, AddResult::Added}, {24, 32, true, false, AddResult::Added}},
       true},
      {"consistent overlap across two ranges",
       {{0, 16, true, false, AddResult::Added}, {24, 48, false, false, AddResult::Added},
        {8, 32, true, false, AddResult::Added}},
       true},
      {"a fragment inside covered bytes adds nothing",
       {{0, 32, true, false, AddResult::Added}, {8, 16, true, false, AddResult::Repeated},
        {32, 48, false, false, AddResult::Added}},
       true},
      {"a longer fragment at a filled position extends the coverage",
       {{0, 8, true, false, AddResult::Added}, {0, 40, true, false, AddResult::Added},
        {40, 48, false, false, AddResult::Added}},
       true},
      {"overlap with other bytes conflicts",
       {{0, 24, true, false, AddResult::Added}, {16, 32, true, true, AddResult::Conflict}},
       false},
      {"repeat with other bytes conflicts",
       {{0, 24, true, false, AddResult::Added}, {0, 24, true, true, AddResult::Conflict}},
       false},
      {"two different ends conflict",
       {{0, 24, true, false, AddResult::Added}, {24, 48, false, false, AddResult::Added},
        {24, 40, false, false, AddResult::Conflict}},
       false},
      {"bytes beyond the end conflict",
       {{0, 48, true, false, AddResult::Added}, {16, 40, false, false, AddResult::Conflict}},
       false},
      {"a middle fragment past the end conflicts",
       {{16, 32, false, false, AddResult::Added}, {0, 40, true, false, AddResult::Conflict}},
       false},
      {"a conflicting datagram takes nothing more",
       {{0, 24, true, false, AddResult::Added}, {0, 24, true, true, AddResult::Conflict},
        {24, 48, false, false, AddResult::Conflict}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cuts the slice from the altered or the original datagram, as the slice asks.
    auto fragmentOf = [&](const Slice& p) { return MakeFragment(p.alteredBytes ? altered : packet, p.begin, p.end, p.more); };
    const auto first = fragmentOf(c.slices[0]);
    IPv4PacketReassembler r(Decode(first));
    for (std::size_t i = 1; i < c.slices.size(); ++i)
      EXPECT_EQ(r.addFragment(Decode(fragmentOf(c.slices[i]))), c.slices[i].expected) << i;
    EXPECT_EQ(r.isComplete(), c.complete);
    if (c.complete) {
      EXPECT_EQ(r.getCompletePacket(), Whole(packet));
    }
  }
}

TEST(IPv4Reassembly, FragmentsOutsideTheLargestDatagramAreNotWritten) {
  const auto packet = MakeDatagram(64, {}, 0x0404);
  IPv4PacketReassembler r(Decode(MakeFragment(packet, 0, 32, true)));
  auto far = MakeFragment(packet, 32, 64, false);
  far[6] = 0x1f;  // offset 8191 * 8 = 65528: ends beyond 65535
  far[7] = 0xff;
  Testing::FixChecksum(far);
  // 65528 plus 32 payload bytes would end at 65560, past the largest datagram.
  EXPECT_EQ(r.addFragment(Decode(far)), AddResult::OutOfBounds);
  auto truncated = MakeFragment(packet, 32, 64, false);
  truncated.resize(40);  // total length says 52
  // The 40-byte buffer holds only 20 of the 32 payload bytes its total length claims.
  EXPECT_EQ(r.addFragment(Decode(truncated)), AddResult::OutOfBounds);
  EXPECT_FALSE(r.isComplete());
  // Only the first fragment's 32 bytes count; the refused fragments added nothing.
  EXPECT_EQ(r.getReceivedPayloadCount(), 32u);
  EXPECT_EQ(r.addFragment(Decode(MakeFragment(packet, 32, 64, false))), AddResult::Added);
  EXPECT_TRUE(r.isComplete());
  // Starting a reassembler with such a fragment throws instead of returning a result.
  EXPECT_THROW(IPv4PacketReassembler{Decode(far)}, std::invalid_argument);
}

TEST(IPv4Reassembly, MatchesTSharksReassemblyByteForByte) {
  if (!Testing::TSharkAvailable()) GTEST_SKIP() << "tshark is not installed; reassembly not compared";
  struct Case {
    std::size_t payload;
    std::vector<std::uint8_t> options;
    unsigned mtu;
    std::vector<int> order;
  };
  // 1500 − 20 = 1480 makes two fragments for 2960 bytes; 1200 − 24 = 1176 = 147 × 8, so 3 × 1176 =
  // 3528 plus 472 in a fourth; 100 − 20 = 80, and 700 = 8 × 80 + 60 makes nine.
  const std::vector<Case> cases = {
      {2960, {}, 1500, {1, 0}},
      {4000, {0x94, 0x04, 0x00, 0x00}, 1200, {3, 1, 0, 2}},
      {700, {}, 100, {8, 7, 6, 5, 4, 3, 2, 1, 0}},
  };
  Testing::PcapTestFile file("ipv4-reassembly");
  std::vector<std::string> ours;
  // Incremented before each case, giving 501, 502 and 503; the same value's low byte seeds the
  // payload, so the three datagrams carry different bytes.
  std::uint16_t id = 500;
  for (const auto& c : cases) {
    ++id;
    const auto packet = MakeDatagram(c.payload, c.options, id, 0, static_cast<std::uint8_t>(id));
    const auto fragments = Cut(packet, c.mtu);
    ASSERT_EQ(fragments.size(), c.order.size());
    // A fresh table per case, so no earlier datagram can interfere.
    IPv4ReassemblyTable table;
    IPv4ReassemblyTable::Result last = IPv4ReassemblyTable::Result::Pending;
    for (int i : c.order) {
      file.add(Testing::EthernetFrame(0x0800, fragments[i], {2, 0, 0, 0, 0, 2}));
      last = table.registerFragment(Decode(fragments[i]));
    }
    // In every order, the last fragment registered is the one that completes the datagram.
    ASSERT_EQ(last, IPv4ReassemblyTable::Result::Complete);
    // Skips the 20-byte header plus options, keeping only the payload, which is what tshark
    // prints.
    ours.push_back(Hex(table.getCompletePacket(id), 20 + c.options.size()));
  }
  file.write();
  EXPECT_EQ(Testing::TSharkProblems(file.path()), "");
  // With defragmentation on, the display filter keeps only the frames where tshark finished a
  // reassembly: one line per datagram, in file order, matching the order of ours.
  std::istringstream theirs(
      Testing::RunTShark(file.path(), "-o ip.defragment:TRUE -Y ip.reassembled.length -T fields -e data.data"));
  for (const auto& expected : ours) {
    std::string line;
    ASSERT_TRUE(std::getline(theirs, line));
    EXPECT_EQ(line, expected);
  }
}

TEST(IPv4ReassemblyTable, DeliversAndForgetsACompleteDatagram) {
  IPv4ReassemblyTable table;
  const auto packet = MakeDatagram(100, {}, 77);
  const auto fragments = Cut(packet, 60);
  ASSERT_EQ(fragments.size(), 3u);
  // An identification that was never registered throws logic_error with this text.
  try {
    table.getCompletePacket(77);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Reassembly requested for an unknown fragment id.");
  }
  EXPECT_EQ(table.registerFragment(Decode(fragments[0])), IPv4ReassemblyTable::Result::Pending);
  // A second copy of the same fragment leaves the datagram pending.
  EXPECT_EQ(table.registerFragment(Decode(fragments[0])), IPv4ReassemblyTable::Result::Pending);
  try {
    table.getCompletePacket(77);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Reassembly requested while not all fragments have yet been received.");
  }
  EXPECT_EQ(table.registerFragment(Decode(fragments[2])), IPv4ReassemblyTable::Result::Pending);
  EXPECT_EQ(table.registerFragment(Decode(fragments[1])), IPv4ReassemblyTable::Result::Complete);
  EXPECT_EQ(table.getCompletePacket(77), Whole(packet));
  // Delivery removes the entry from the table.
  EXPECT_EQ(table.size(), 0u);
}

TEST(IPv4ReassemblyTable, DropsADatagramWhoseFragmentsContradictEachOther) {
  IPv4ReassemblyTable table;
  const auto packet = MakeDatagram(48, {}, 9);
  // Same identification 9 but a different seed, so the bytes where the two overlap differ.
  auto other = MakeDatagram(48, {}, 9, 0, 99);
  EXPECT_EQ(table.registerFragment(Decode(MakeFragment(packet, 0, 24, true))), IPv4ReassemblyTable::Result::Pending);
  // Bytes 16 to 24 disagree with the first fragment, so the table drops the whole datagram.
  EXPECT_EQ(table.registerFragment(Decode(MakeFragment(other, 16, 48, false))),
            IPv4ReassemblyTable::Result::Discarded);
  EXPECT_FALSE(table.contains(9));
  // A later fragment of that identification starts over.
  EXPECT_EQ(table.registerFragment(Decode(MakeFragment(packet, 24, 48, false))), IPv4ReassemblyTable::Result::Pending);
  EXPECT_EQ(table.registerFragment(Decode(MakeFragment(packet, 0, 24, true))), IPv4ReassemblyTable::Result::Complete);
}

TEST(IPv4ReassemblyTable, MoreThanTenInProgressAreDiscardedForANewOne) {
  IPv4ReassemblyTable table;
  std::vector<Bytes> tails;
  for (std::uint16_t id = 1; id <= 11; ++id) {
    const auto packet = MakeDatagram(48, {}, id);
    EXPECT_EQ(table.registerFragment(Decode(MakeFragment(packet, 0, 24, true))), IPv4ReassemblyTable::Result::Pending);
    tails.push_back(MakeFragment(packet, 24, 48, false));
  }
  EXPECT_EQ(table.size(), 11u);
  // A fragment of a datagram already in progress discards nothing.
  EXPECT_EQ(table.registerFragment(Decode(MakeFragment(MakeDatagram(48, {}, 5), 0, 24, true))),
            IPv4ReassemblyTable::Result::Pending);
  EXPECT_EQ(table.size(), 11u);
  // The twelfth datagram discards the eleven before it.
  const auto twelfth = MakeDatagram(48, {}, 12);
  // A new identification arriving with 11 already pending clears them all before starting its own
  // entry.
  EXPECT_EQ(table.registerFragment(Decode(MakeFragment(twelfth, 0, 24, true))), IPv4ReassemblyTable::Result::Pending);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.contains(12));
  // The first half of identification 1 was dropped, so its tail starts a new entry and stays
  // pending.
  EXPECT_EQ(table.registerFragment(Decode(tails[0])), IPv4ReassemblyTable::Result::Pending);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.registerFragment(Decode(MakeFragment(twelfth, 24, 48, false))), IPv4ReassemblyTable::Result::Complete);
}
