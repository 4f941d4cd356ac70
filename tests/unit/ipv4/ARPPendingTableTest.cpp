// The ARP layer's next hops in progress at their bounds: a full table turns new next hops
// away (counted, logged, ARPResolutionRefused) while resolved addresses and next hops in
// progress keep being served, and a resolution that ends by an answer or by its timeout
// gives its place back; frames waiting behind next hops stay within their room.
#include "ARPTestSupport.h"

#include <LogCapture.h>
#include <WaitFor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

// A namespace of its own: the folder's tests are compiled together.
namespace arp_pending_table {
namespace {

constexpr std::uint8_t kTestProtocol = 253;
constexpr std::size_t kMaxHops = ARPProtocol::Pending::MaxAddresses;

// On-link next hops nobody answers for (the bed's subnet is widened to 10.0.0.0/16).
IPv4Address Silent(std::size_t i) { return IPv4Address(10, 0, std::uint8_t(1 + i / 250), std::uint8_t(1 + i % 250)); }

struct WideBed : StackTestBed {
  explicit WideBed(std::chrono::milliseconds interval = std::chrono::milliseconds(1000))
      : StackTestBed(false, interval) {
    run([this](Internal in) { mIPv4->reconfigure(in, kLocalIP, kGatewayIP, IPv4Address(255, 255, 0, 0)); });
  }
  // Fills the table with next hops nobody answers for.
  void fill(Internal in) {
    for (std::size_t i = 0; i < kMaxHops; ++i)
      mARP->resolve(in, Silent(i), UseARPCache::Yes, [](Internal, std::future<MACAddress>) {});
  }
  std::size_t requestsFor(const IPv4Address& target) {
    const std::vector<IPv4Address> targets = RequestTargets(sent());
    return std::size_t(std::count(targets.begin(), targets.end(), target));
  }
};

}  // namespace

TEST(ARPPendingTable, AFullTableRefusesNewNextHopsAndServesTheOthers) {
  Testing::LogCapture log(Logging::WARNING);
  ARPProtocol::GetRefusalLog().reset();
  WideBed bed;
  const IPv4Address refused(10, 0, 200, 1);
  const MACAddress answerMAC({0x02, 0, 0, 0, 0x01, 0x01});
  auto turnedAway = std::make_shared<ARPOutcome>();
  auto joined = std::make_shared<ARPOutcome>();
  auto cached = std::make_shared<ARPOutcome>();
  bed.run([&](Internal in) {
    bed.learn(in, kPeerIP, kPeerMAC);
    bed.fill(in);
    EXPECT_EQ(bed.mARP->getPending().size(), kMaxHops);
    bed.mARP->resolve(in, refused, UseARPCache::Yes, Recorder(turnedAway));
    bed.mARP->resolve(in, Silent(0), UseARPCache::Yes, Recorder(joined));
    bed.mARP->resolve(in, kPeerIP, UseARPCache::Yes, Recorder(cached));
  });
  EXPECT_EQ(turnedAway->calls, 1);
  EXPECT_EQ(turnedAway->error, "ARPResolutionRefused");
  EXPECT_EQ(turnedAway->argument, "10.0.200.1");
  EXPECT_EQ(bed.requestsFor(refused), 0u);
  EXPECT_TRUE(log.containsSubstring("ARP: not resolving 10.0.200.1: 4096 next hops are being resolved"));
  EXPECT_EQ(cached->value, kPeerMAC);
  EXPECT_EQ(joined->calls, 0);
  bed.run([&](Internal in) {
    EXPECT_EQ(bed.mARP->getPending().counters().mRefusedAddresses, 1u);
    EXPECT_EQ(bed.mARP->getPending().size(), kMaxHops);
    // An answer ends its resolution and gives its place to the next new next hop.
    bed.receive(in, ReplyFrom(answerMAC, Silent(0)));
    EXPECT_EQ(joined->value, answerMAC);
    EXPECT_EQ(bed.mARP->getPending().size(), kMaxHops - 1);
    bed.mARP->resolve(in, refused, UseARPCache::Yes, [](Internal, std::future<MACAddress>) {});
    EXPECT_TRUE(bed.mARP->isPending(refused));
  });
  EXPECT_EQ(bed.requestsFor(refused), 1u);
}

TEST(ARPPendingTable, ATimedOutResolutionGivesItsPlaceBack) {
  WideBed bed(std::chrono::milliseconds(10));
  bed.run([&](Internal in) { bed.fill(in); });
  ASSERT_TRUE(WaitFor([&] { return bed.run([&](Internal) { return bed.mARP->getPending().size(); }) == 0; },
                      std::chrono::seconds(30)));
  auto later = std::make_shared<ARPOutcome>();
  bed.run([&](Internal in) {
    bed.mARP->resolve(in, IPv4Address(10, 0, 200, 1), UseARPCache::Yes, Recorder(later));
    EXPECT_TRUE(bed.mARP->isPending(IPv4Address(10, 0, 200, 1)));
    EXPECT_EQ(bed.mARP->getPending().counters().mRefusedAddresses, 0u);
  });
  EXPECT_EQ(later->calls, 0);
}

// Frames sent raw wait behind their next hop up to its room and the table's, and leave on the
// answer; what finds no room is dropped, counted and logged at a bounded rate, not per frame.
TEST(ARPPendingTable, WaitingFramesStayWithinTheirRoom) {
  Testing::LogCapture log(Logging::WARNING);
  ARPProtocol::GetRefusalLog().reset();
  WideBed bed;
  const IPv4Address peer(10, 0, 200, 2);
  const MACAddress peerMAC({0x02, 0, 0, 0, 0xc8, 0x02});
  const auto send = [&](Internal in, const IPv4Address& to, std::size_t bytes) {
    Packet p = PacketOf(Datagram(kLocalIP, to, kTestProtocol, Pattern(bytes - 20)));
    bed.mIPv4->sendRaw(in, p);
  };
  constexpr std::size_t kFrame = 1024;
  const std::size_t fit = ARPProtocol::Pending::MaxQueuedBytes / kFrame;
  bed.run([&](Internal in) {
    for (std::size_t i = 0; i < fit + 5; ++i) send(in, peer, kFrame);
    EXPECT_EQ(bed.mARP->getPending().queuedBytes(peer), fit * kFrame);
    EXPECT_EQ(bed.mARP->getPending().counters().mRefusedFrames, 5u);
    // Beyond the table's frames: one small frame to each of many next hops.
    const std::size_t room = ARPProtocol::Pending::MaxQueuedFrames - fit;
    for (std::size_t i = 0; i < room + 3; ++i) send(in, Silent(i), 64);
    EXPECT_EQ(bed.mARP->getPending().queuedFrames(), ARPProtocol::Pending::MaxQueuedFrames);
    EXPECT_EQ(bed.mARP->getPending().counters().mRefusedFrames, 8u);
    EXPECT_FALSE(bed.mARP->isPending(Silent(room)));
    // A resolution without a frame still begins.
    bed.mARP->resolve(in, Silent(room), UseARPCache::Yes, [](Internal, std::future<MACAddress>) {});
    EXPECT_TRUE(bed.mARP->isPending(Silent(room)));
  });
  EXPECT_TRUE(log.containsSubstring("ARP: dropped a frame for 10.0.200.2: 65536 bytes wait for it"));
  EXPECT_FALSE(log.containsSubstring("failed to resolve"));
  bed.clearSent();
  bed.run([&](Internal in) { bed.receive(in, ReplyFrom(peerMAC, peer)); });
  const auto sent = bed.sent();
  ASSERT_EQ(sent.size(), fit);
  for (const Bytes& f : sent) EXPECT_EQ(MACAddress({f[0], f[1], f[2], f[3], f[4], f[5]}), peerMAC);
  bed.run([&](Internal) {
    EXPECT_EQ(bed.mARP->getPending().queuedFrames(), ARPProtocol::Pending::MaxQueuedFrames - fit);
  });
}

}  // namespace arp_pending_table
