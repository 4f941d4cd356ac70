/*
 * Checks the sending side of the Ethernet layer that EthernetTestBed builds. The frames from a
 * session's push, from send, from sendBroadcast and from sendRaw are compared byte for byte with
 * frames built by MakeFrame, for every VLAN tag count from zero up to MaxVLANCount. When tshark is
 * installed, the frames are also written to a pcap file and dissected. Further tests cover
 * sessions keeping the MAC and tags that were current when they were opened, empty packets, the
 * tag limit, registration errors, a bottom layer without a push function, and the External
 * local-MAC accessors, which run on the stack thread and throw once the scheduler is stopped.
 */
#include <Calverin/Stack/ARPHeader.h>

#include "EthernetTestBed.h"
#include "PcapTestFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

// Pushes the bytes to the front of an empty packet, so the packet holds exactly this payload; each
// send below gets its own packet built from the same bytes.
Packet PacketOf(const Bytes& payload) {
  Packet p;
  p.push_front(payload.data(), payload.size());
  return p;
}

// Serialises an ARP request from kLocal into raw header bytes, so tshark finds a real ARP message
// after the tags.
Bytes ARPPayload() {
  const ARPHeader h = MakeARPRequest(kLocal, IPv4Address(198, 18, 0, 2), IPv4Address(198, 18, 0, 1));
  return Bytes(h.bytes(), h.bytes() + sizeof h);
}

// The tags of the given ids as they must leave: 0x88a8 on all but the innermost, 0x8100 there.
std::vector<std::pair<std::uint16_t, std::uint16_t>> SentTags(const std::vector<VLANData>& tags) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
  // For three tags the TPIDs come out as 0x88a8, 0x88a8, 0x8100; a single tag gets only 0x8100,
  // and no tags give an empty list.
  for (std::size_t i = 0; i < tags.size(); ++i)
    out.emplace_back(i + 1 < tags.size() ? 0x88a8 : 0x8100, tags[i].toHost());
  return out;
}

// Makes n distinct tags with first field i+1, the flag set on odd indices and ids 100, 101 and so
// on, the ids that the tshark check later expects.
std::vector<VLANData> Tags(std::size_t n) {
  std::vector<VLANData> tags;
  for (std::size_t i = 0; i < n; ++i)
    tags.push_back(VLANData::Make(static_cast<std::uint8_t>(i + 1), i % 2 == 1, static_cast<std::uint16_t>(100 + i)));
  return tags;
}

}  // namespace

// For every tag count, a session's push, the layer's send and its broadcast must produce the
// same frame layout; tshark must dissect them as tagged ARP without complaint.
TEST(EthernetSend, FramesCarryTheTagsForEveryCount) {
  // One capture collects the frames of all tag counts in send order, and expectedIds holds, per
  // frame, the comma-joined ids tshark should report for it.
  Testing::PcapTestFile file("ethernet-tags");
  std::vector<std::string> expectedIds;
  // Runs from no tags up to MaxVLANCount inclusive, with a fresh bed each time so tags do not
  // accumulate across counts.
  for (std::size_t n = 0; n <= EthernetProtocol::MaxVLANCount; ++n) {
    SCOPED_TRACE(n);
    EthernetTestBed bed;
    const auto tags = Tags(n);
    bed.run([&](Internal in) {
      bed.mEthernet->setLocalMAC(in, kLocal);
      for (const auto& t : tags) bed.mEthernet->addVLANTag(in, t);
      Session& s = bed.mEthernet->openSession(in, *bed.mARP, kPeer);
      // Each tag takes 4 bytes from the MDL: 1514 minus the 14-byte header minus 4n, for example
      // 1492 with two tags.
      EXPECT_EQ(s.getMDL(in), int(1514 - 14 - 4 * n));
      // The session and send paths both address kPeer with the ARP EtherType, so their frames must
      // be identical.
      Packet viaSession = PacketOf(ARPPayload());
      s.push(in, viaSession);
      Packet viaSend = PacketOf(ARPPayload());
      bed.mEthernet->send(in, viaSend, kPeer, EtherType::ARP());
      Packet viaBroadcast = PacketOf(ARPPayload());
      bed.mEthernet->sendBroadcast(in, viaBroadcast, *bed.mARP);
    });
    // Each path must hand exactly one frame to the bottom layer's push function, in call order.
    ASSERT_EQ(bed.mSent.size(), 3u);
    const Bytes expected = MakeFrame(kPeer, kLocal, SentTags(tags), 0x0806, ARPPayload());
    EXPECT_EQ(bed.mSent[0], expected);
    EXPECT_EQ(bed.mSent[1], expected);
    // The broadcast frame differs from the other two only in its destination address.
    EXPECT_EQ(bed.mSent[2], MakeFrame(kBroadcast, kLocal, SentTags(tags), 0x0806, ARPPayload()));
    for (const auto& f : bed.mSent) file.add(f);
    std::ostringstream ids;
    // For n = 3 this gives "100,101,102"; n = 0 gives the empty string, matching an untagged
    // frame.
    for (std::size_t i = 0; i < n; ++i) ids << (i ? "," : "") << 100 + i;
    // Three entries per count, one for each frame added above.
    for (int k = 0; k < 3; ++k) expectedIds.push_back(ids.str());
  }
  // The byte checks above still count without tshark; only the dissection is skipped.
  if (!Testing::TSharkAvailable()) GTEST_SKIP() << "tshark is not installed; dissection not checked";
  file.write();
  // TSharkProblems lists the numbers of frames tshark complained about, so an empty string means
  // none.
  EXPECT_EQ(Testing::TSharkProblems(file.path()), "");
  std::istringstream lines(Testing::RunTShark(
      file.path(), "-T fields -E separator=';' -E aggregator=';' -e ieee8021ad.id -e ieee8021ad.svid -e ieee8021ad.cvid "
                   "-e vlan.id -e arp.opcode"));
  // tshark prints one line per frame, in the order the frames were added.
  for (const auto& ids : expectedIds) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // The byte layout is checked above; here every id must be dissected (802.1ad shows the
    // outer pairs as S-VID and C-VID, 802.1Q the rest), and the ARP message after them.
    std::vector<std::string> fields;
    std::istringstream split(line);
    // Blank fields are dropped, so an untagged frame leaves only the ARP opcode.
    for (std::string f; std::getline(split, f, ';');)
      if (!f.empty()) fields.push_back(f);
    ASSERT_FALSE(fields.empty()) << line;
    // The last field is arp.opcode, and 1 is the request that ARPPayload built.
    EXPECT_EQ(fields.back(), "1") << line;
    fields.pop_back();
    // Sorting makes the comparison independent of the column in which tshark reports each id.
    std::sort(fields.begin(), fields.end());
    std::string all;
    for (const auto& f : fields) all += (all.empty() ? "" : ",") + f;
    EXPECT_EQ(all, ids) << line;
  }
}

// A session keeps the local MAC and tag stack that were current at openSession: before was opened
// with kLocal and no tags, after with newMAC and one tag.
TEST(EthernetSend, EarlierSessionsKeepTheTagsAndMACTheyWereMadeWith) {
  EthernetTestBed bed;
  bed.run([&](Internal in) {
    bed.mEthernet->setLocalMAC(in, kLocal);
    Session& before = bed.mEthernet->openSession(in, *bed.mIPv4, kPeer);
    bed.mEthernet->addVLANTag(in, VLANData::Make(0, false, 10));
    const MACAddress newMAC({0x02, 0, 0, 0, 0, 0xdd});
    bed.mEthernet->setLocalMAC(in, newMAC);
    Session& after = bed.mEthernet->openSession(in, *bed.mARP, kPeer);
    Packet a = PacketOf({1}), b = PacketOf({2});
    before.push(in, a);
    after.push(in, b);
    ASSERT_EQ(bed.mSent.size(), 2u);
    EXPECT_EQ(bed.mSent[0], MakeFrame(kPeer, kLocal, {}, 0x0800, {1}));
    EXPECT_EQ(bed.mSent[1], MakeFrame(kPeer, newMAC, {{0x8100, 10}}, 0x0806, {2}));
    // The MDL is fixed per session too: 1500 without tags and 1496 with one.
    EXPECT_EQ(before.getMDL(in), 1500);
    EXPECT_EQ(after.getMDL(in), 1496);
    // Sending without a session uses the current MAC and tags.
    Packet c = PacketOf({3});
    bed.mEthernet->send(in, c, kBroadcast, EtherType::FromHost(0x88b5));
    EXPECT_EQ(bed.mSent[2], MakeFrame(kBroadcast, newMAC, {{0x8100, 10}}, 0x88b5, {3}));
    Packet raw = PacketOf({4, 5});
    // sendRaw passes the bytes through without adding any header.
    bed.mEthernet->sendRaw(in, raw);
    EXPECT_EQ(bed.mSent[3], (Bytes{4, 5}));
  });
}

// Even with no payload, the frame carries the full 14-byte header.
TEST(EthernetSend, AnEmptyPacketGetsABufferWithTheHeader) {
  EthernetTestBed bed;
  bed.run([&](Internal in) {
    bed.mEthernet->setLocalMAC(in, kLocal);
    Packet empty;
    bed.mEthernet->openSession(in, *bed.mIPv4, kPeer).push(in, empty);
    ASSERT_EQ(bed.mSent.size(), 1u);
    EXPECT_EQ(bed.mSent[0], MakeFrame(kPeer, kLocal, {}, 0x0800, {}));
  });
}

TEST(EthernetSend, AFifthTagIsRefusedAndTheFourStay) {
  EthernetTestBed bed;
  bed.run([&](Internal in) {
    for (int i = 0; i < 4; ++i) bed.mEthernet->addVLANTag(in, VLANData::Make(0, false, 10 + i));
    const auto templateBefore = bed.mEthernet->getHeaderTemplate();
    try {
      // The fifth tag must throw before anything is changed.
      bed.mEthernet->addVLANTag(in, VLANData::Make(0, false, 99));
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Exceeded max vlan count");
    }
    EXPECT_EQ(bed.mEthernet->getVLANCount(), 4);
    // The whole header template is compared, so it shows the refused tag left no trace.
    EXPECT_EQ(bed.mEthernet->getHeaderTemplate(), templateBefore);
    bed.mEthernet->setLocalMAC(in, kLocal);
    // A frame carrying four tags is still received and handed to the layer registered for 0x0800.
    bed.receive(in, MakeFrame(kLocal, kPeer, {{0x88a8, 10}, {0x88a8, 11}, {0x88a8, 12}, {0x8100, 13}}, 0x0800, {1}));
    EXPECT_EQ(bed.mIPv4->mReceived.size(), 1u);
  });
}

// A layer stacked on Ethernet but never registered can neither broadcast nor open a session, and
// neither attempt leaves a session or a frame behind.
TEST(EthernetSend, UnregisteredLayersAndDoubleRegistrationsAreRefused) {
  EthernetTestBed bed;
  bed.run([&](Internal in) {
    Testing::RecordingLayer stranger(bed.mStack, *bed.mEthernet);
    Packet p = PacketOf({1});
    try {
      bed.mEthernet->sendBroadcast(in, p, stranger);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "ProtocolNotRegistered");
    }
    EXPECT_THROW(bed.mEthernet->openSession(in, stranger, kPeer), std::runtime_error);
    EXPECT_EQ(bed.mEthernet->getSessionCount(in), 0u);
    EXPECT_TRUE(bed.mSent.empty());

    EXPECT_FALSE(bed.mEthernet->findEtherType(stranger));
    // An EtherType already held by mIPv4 cannot be given to another layer, and the existing
    // mapping stays.
    EXPECT_THROW(bed.mEthernet->registerProtocol(in, EtherType::IPv4(), stranger),
                 ProtocolStack::ProtocolAlreadyRegistered);
    EXPECT_TRUE(bed.mEthernet->findEtherType(*bed.mIPv4) == EtherType::IPv4());
    // A free EtherType can still be registered for the same layer afterwards.
    bed.mEthernet->registerProtocol(in, EtherType::IPv6(), stranger);
    EXPECT_TRUE(bed.mEthernet->findEtherType(stranger) == EtherType::IPv6());
    // getValue holds the EtherType in network byte order.
    EXPECT_EQ(EtherType::IPv6().getValue(), htons(0x86dd));
  });
}

TEST(EthernetSend, ALowerSessionWithoutPushFunctionIsAProgrammingError) {
  EthernetTestBed bed;
  bed.run([&](Internal in) {
    // Clearing the bottom layer's push function makes the call at the end of push throw
    // boost::bad_function_call, which reaches the caller unchanged.
    bed.mL1->mPushFunction.clear();
    Packet p = PacketOf({1});
    EXPECT_THROW(bed.mEthernet->openSession(in, *bed.mIPv4, kPeer).push(in, p), boost::bad_function_call);
  });
}

// External calls are dispatched to the stack thread. A default MACAddress is what a fresh layer
// reports, and both forms refuse it as an argument.
TEST(EthernetLocalMAC, ExternalFormsRunOnTheStackThread) {
  EthernetTestBed bed;
  EXPECT_EQ(bed.mEthernet->getLocalMAC(External()), MACAddress());
  bed.mEthernet->setLocalMAC(External(), kLocal);
  EXPECT_EQ(bed.mEthernet->getLocalMAC(External()), kLocal);
  EXPECT_THROW(bed.mEthernet->setLocalMAC(External(), MACAddress()), std::invalid_argument);
  bed.run([&](Internal in) {
    // The refused value leaves kLocal in place.
    EXPECT_THROW(bed.mEthernet->setLocalMAC(in, MACAddress()), std::invalid_argument);
    EXPECT_EQ(bed.mEthernet->getLocalMAC(in), kLocal);
  });
}

TEST(EthernetLocalMAC, ExternalFormsRefuseAStoppedStack) {
  EthernetTestBed bed;
  auto ethernet = bed.mEthernet;
  bed.mStack.getScheduler().stopScheduler();
  // Once the scheduler is stopped, the External forms throw Scheduler::Stopped rather than
  // dispatching.
  EXPECT_THROW(ethernet->setLocalMAC(External(), kLocal), Scheduler::Stopped);
  EXPECT_THROW(ethernet->getLocalMAC(External()), Scheduler::Stopped);
  // With the stack stopped, a removed session is released at once.
  std::weak_ptr<EthernetSession> weak;
  {
    // Internal() is constructed directly, since nothing runs on the stack thread any more.
    auto session = ethernet->createSessionImpl(Internal(), *bed.mIPv4, EtherType::IPv4(), kPeer);
    weak = session;
    ethernet->addSession(Internal(), session->getKey(), session);
    ethernet->removeSession(Internal(), session->getKey());
    // A second removal of the same key must not throw.
    ethernet->removeSession(Internal(), session->getKey());
  }
  // The release happened at once rather than being deferred, so the weak pointer expires as soon
  // as the local owner goes.
  EXPECT_TRUE(weak.expired());
  ethernet.reset();
}
