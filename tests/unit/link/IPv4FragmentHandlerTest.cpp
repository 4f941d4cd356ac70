/*
 * Checks IPv4FragmentHandler in both directions. fragment_and_push cuts a datagram to the MTU,
 * pushes each fragment through the bed's bottom layer, counts its calls and logs a warning for
 * only the first ten. handleFragment accepts fragments in any order and calls the delivery
 * function with the payload once a datagram is complete. Failed reassemblies are counted, their
 * table entries removed and their warnings limited to ten; LogCapture gathers the warning texts
 * for counting.
 */
#include <Calverin/Stack/IPv4Decoder.h>
#include <Calverin/Stack/IPv4FragmentHandler.h>
#include <Calverin/Stack/IPv4Fragmentation.h>

#include "EthernetTestBed.h"
#include "IPv4TestDatagrams.h"

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace Calverin;
using namespace Calverin::Stack;
using Testing::Bytes;
using Testing::MakeDatagram;
using Testing::MakeFragment;

namespace {

Packet PacketOf(const Bytes& bytes) {
  Packet p;
  p.push_front(bytes.data(), bytes.size());
  return p;
}

// Attaches a receive time, which reassembly passes on to delivery.
IPv4Decoder Decode(const Bytes& b, std::chrono::system_clock::time_point t = {}) {
  return IPv4Decoder(b.data(), b.size(), t);
}

// Counts only the log entries exactly equal to text.
std::size_t Count(const Testing::LogCapture& log, const std::string& text) {
  const auto texts = log.texts();
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

}  // namespace

TEST(IPv4FragmentHandler, SendsFragmentsThroughTheLowerSessionAndLogsTheFirstTen) {
  Testing::LogCapture log(Logging::WARNING);
  Testing::EthernetTestBed bed;
  // 20 header bytes plus 2960 payload bytes split at MTU 1500 into two 1500-byte fragments of 1480
  // payload bytes each.
  const Bytes datagram = MakeDatagram(2960, {}, 0x5151);
  bed.run([&](Internal in) {
    IPv4FragmentHandler handler;
    Packet packet = PacketOf(datagram);
    handler.fragment_and_push(in, 1500, packet, *bed.mL1);
    ASSERT_EQ(bed.mSent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      IPv4Decoder d = Decode(bed.mSent[i]);
      EXPECT_EQ(bed.mSent[i].size(), 1500u);
      EXPECT_EQ(d.validate(), IPv4ValidationResult::Ok);
      EXPECT_EQ(d.getFragmentOffset(), 1480 * i);
      EXPECT_EQ(d.getMoreFragmentsFlag(), i == 0);
      EXPECT_EQ(d.getIdentification(), 0x5151);
    }
    // Joining the frames that were sent gives back the original bytes.
    EXPECT_EQ(DefragmentIPv4Packet(bed.mSent), datagram);
    EXPECT_EQ(packet.size(), datagram.size());  // the caller's packet is left as it was
    // Ten more calls make eleven fragmentations and 22 frames in all, yet only ten warnings are
    // logged.
    for (int i = 0; i < 10; ++i) handler.fragment_and_push(in, 1500, packet, *bed.mL1);
    EXPECT_EQ(handler.getFragmentationCount(), 11u);
    EXPECT_EQ(bed.mSent.size(), 22u);
  });
  EXPECT_EQ(Count(log, "IP Fragmentation triggered!"), 10u);
}

TEST(IPv4FragmentHandler, RefusesAnMTUWithoutRoomAndALowerSessionThatCannotSend) {
  Testing::EthernetTestBed bed;
  bed.run([&](Internal in) {
    IPv4FragmentHandler handler;
    Packet packet = PacketOf(MakeDatagram(100));
    try {
      // An MTU of 20 equals the header size and is refused; -1 is refused too, and neither call
      // sends anything.
      handler.fragment_and_push(in, 20, packet, *bed.mL1);
      ADD_FAILURE();
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "MTU <= Header Size!");
    }
    EXPECT_THROW(handler.fragment_and_push(in, -1, packet, *bed.mL1), std::logic_error);
    EXPECT_TRUE(bed.mSent.empty());
    // With no push function, the empty-function error reaches the caller unchanged.
    bed.mL1->mPushFunction.clear();
    try {
      handler.fragment_and_push(in, 60, packet, *bed.mL1);
      ADD_FAILURE();
    } catch (const boost::bad_function_call& e) {
      EXPECT_STREQ(e.what(), "call to empty boost::function");
    }
  });
}

TEST(IPv4FragmentHandler, DeliversTheReassembledPayloadWithTheLastFragmentsTime) {
  IPv4FragmentHandler handler;
  // A 124-byte datagram with a 24-byte header at MTU 64 has 40 bytes of room per fragment, giving
  // payloads of 40, 40 and 20 in three fragments.
  const Bytes datagram = MakeDatagram(100, {0x94, 0x04, 0, 0}, 42);
  std::vector<Bytes> fragments;
  FragmentIPv4Packet(datagram, 64, fragments);
  ASSERT_EQ(fragments.size(), 3u);
  std::vector<std::pair<Bytes, std::chrono::system_clock::time_point>> delivered;
  const auto deliver = [&](const ReceivedBytes& p) { delivered.emplace_back(Bytes(p.data, p.data + p.length), p.receiveTime); };
  const std::chrono::system_clock::time_point t1(std::chrono::seconds(1)), t2(std::chrono::seconds(2)),
      t3(std::chrono::seconds(3));
  // The fragments arrive last, first and middle, so only the third arrival completes the datagram.
  handler.handleFragment(Internal(), Decode(fragments[2], t1), deliver);
  handler.handleFragment(Internal(), Decode(fragments[0], t2), deliver);
  EXPECT_TRUE(delivered.empty());
  handler.handleFragment(Internal(), Decode(fragments[1], t3), deliver);
  ASSERT_EQ(delivered.size(), 1u);
  // Delivery carries only the payload, which starts past the 24-byte header.
  EXPECT_EQ(delivered[0].first, Bytes(datagram.begin() + 24, datagram.end()));
  // The receive time is that of the fragment that completed the datagram, t3, not that of the
  // earliest one.
  EXPECT_EQ(delivered[0].second, t3);
  // A completed datagram leaves no entry in the table.
  EXPECT_EQ(handler.getReassemblyTable().size(), 0u);
  EXPECT_EQ(handler.getDefragmentationFailureCount(), 0u);
}

TEST(IPv4FragmentHandler, FailedReassembliesAreCountedAndTheFirstTenLogged) {
  Testing::LogCapture log(Logging::WARNING);
  IPv4FragmentHandler handler;
  int delivered = 0;
  const auto deliver = [&](const ReceivedBytes&) { ++delivered; };
  for (std::uint16_t id = 1; id <= 12; ++id) {
    // For each id, one fragment carries bytes 0 to 32 of a and the other bytes 16 to 48 of b. b is
    // built with a different last argument, so the two disagree over bytes 16 to 32 and every
    // reassembly fails.
    const Bytes a = MakeDatagram(48, {}, id), b = MakeDatagram(48, {}, id, 0, 77);
    handler.handleFragment(Internal(), Decode(MakeFragment(a, 0, 32, true)), deliver);
    handler.handleFragment(Internal(), Decode(MakeFragment(b, 16, 48, false)), deliver);
  }
  // All twelve failures are counted and their entries removed, but only ten are logged.
  EXPECT_EQ(handler.getDefragmentationFailureCount(), 12u);
  EXPECT_EQ(handler.getReassemblyTable().size(), 0u);
  EXPECT_EQ(Count(log, "IPv4 fragments overlap with different data; datagram dropped."), 10u);

  // Fragments whose header was never checked can give a datagram that fails the receive checks.
  IPv4FragmentHandler unchecked;
  Bytes bad = MakeDatagram(48, {}, 99);
  // 0x55 keeps the 20-byte header length but sets version 5; with the checksum recomputed, the
  // fragments are accepted, and only the check after joining rejects the whole.
  bad[0] = 0x55;
  Testing::FixChecksum(bad);
  unchecked.handleFragment(Internal(), Decode(MakeFragment(bad, 24, 48, false)), deliver);
  unchecked.handleFragment(Internal(), Decode(MakeFragment(bad, 0, 24, true)), deliver);
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(unchecked.getDefragmentationFailureCount(), 1u);
  EXPECT_EQ(Count(log, "IPv4 packet validation failed after defragmentation."), 1u);
}
