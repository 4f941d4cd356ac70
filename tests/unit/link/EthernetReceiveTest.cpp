/*
 * Drives the Ethernet layer's receive path through EthernetTestBed, which places it between a
 * lower-layer session and recording IPv4 and ARP upper layers. A table of frames checks how frame
 * length, destination and source MAC, EtherType and the configured VLAN tag stack decide whether a
 * frame is passed up and a session opened. Further tests show that an open session takes frames
 * whatever their destination and that added tags apply at once. They also show that a closed
 * session is replaced by the next frame and freed on a later stack turn, and that an upper layer
 * without a receive function makes receive throw.
 */
#include "EthernetTestBed.h"

#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

const MACAddress kOther({0x02, 0x00, 0x00, 0x00, 0x00, 0xcc});
// The low bit of the first byte is set, which makes this a group (multicast) address.
const MACAddress kMulticast({0x01, 0x00, 0x5e, 0x00, 0x00, 0x01});
// The TPIDs of an 802.1Q customer tag and an 802.1ad service tag.
constexpr std::uint16_t Q = 0x8100, AD = 0x88a8;

// Takes the frame by value, so cutting it leaves the caller's bytes as they were.
Bytes Truncated(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

}  // namespace

// Each case configures the tags and local MAC, hands one frame to the layer and tells whether
// the IPv4 layer got it (with how many payload bytes) and how many sessions exist afterwards.
TEST(EthernetReceive, TagsAddressesAndEtherTypesDecideWhatIsTaken) {
  const Bytes payload = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    std::vector<std::uint16_t> vlanIds;
    bool localMACSet;
    Bytes frame;
    int deliveredBytes;  // -1: dropped
  };
  // The minimum lengths are 14 bytes untagged, 18 with one tag and 22 with two, so 13, 17 and 21
  // bytes are dropped and the exact minimum gives a 0-byte payload. A single tag must be 0x8100.
  // With more tags the innermost must be 0x8100, while outer tags may be 0x8100 or 0x88a8 and
  // 0x9100 is refused. Tag 0xf064 carries priority 7, DEI 1 and VLAN 0x064 = 100, so it still
  // matches VLAN 100.
  const std::vector<Case> cases = {
      {"13 bytes", {}, true, Truncated(MakeFrame(kBroadcast, kPeer, {}, 0x0800, {}), 13), -1},
      {"14 bytes broadcast opens a session", {}, true, MakeFrame(kBroadcast, kPeer, {}, 0x0800, {}), 0},
      {"unicast to the port", {}, true, MakeFrame(kLocal, kPeer, {}, 0x0800, payload), 5},
      {"multicast", {}, true, MakeFrame(kMulticast, kPeer, {}, 0x0800, payload), 5},
      {"unicast to another host", {}, true, MakeFrame(kOther, kPeer, {}, 0x0800, payload), -1},
      {"own MAC as source, broadcast", {}, true, MakeFrame(kBroadcast, kLocal, {}, 0x0800, payload), -1},
      {"unregistered EtherType", {}, true, MakeFrame(kLocal, kPeer, {}, 0x86dd, payload), -1},
      {"local MAC unset: broadcast opens", {}, false, MakeFrame(kBroadcast, kPeer, {}, 0x0800, payload), 5},
      {"local MAC unset: unicast to the null MAC does not", {}, false,
       MakeFrame(MACAddress(), kPeer, {}, 0x0800, payload), -1},
      {"tagged frame on an untagged port", {}, true, MakeFrame(kLocal, kPeer, {{Q, 100}}, 0x0800, payload), -1},
      {"one tag: untagged frame", {100}, true, MakeFrame(kLocal, kPeer, {}, 0x0800, payload), -1},
      {"one tag: 88a8 refused", {100}, true, MakeFrame(kLocal, kPeer, {{AD, 100}}, 0x0800, payload), -1},
      {"one tag: other VLAN", {100}, true, MakeFrame(kLocal, kPeer, {{Q, 101}}, 0x0800, payload), -1},
      {"one tag: match", {100}, true, MakeFrame(kLocal, kPeer, {{Q, 100}}, 0x0800, payload), 5},
      {"one tag: priority and DEI ignored", {100}, true, MakeFrame(kLocal, kPeer, {{Q, 0xf064}}, 0x0800, payload), 5},
      {"one tag: 17 bytes", {100}, true, Truncated(MakeFrame(kLocal, kPeer, {{Q, 100}}, 0x0800, {}), 17), -1},
      {"one tag: 18 bytes", {100}, true, MakeFrame(kLocal, kPeer, {{Q, 100}}, 0x0800, {}), 0},
      {"two tags: 8100 over 8100", {200, 300}, true, MakeFrame(kLocal, kPeer, {{Q, 200}, {Q, 300}}, 0x0800, payload), 5},
      {"two tags: 88a8 over 8100", {200, 300}, true, MakeFrame(kLocal, kPeer, {{AD, 200}, {Q, 300}}, 0x0800, payload), 5},
      {"two tags: inner 88a8", {200, 300}, true, MakeFrame(kLocal, kPeer, {{AD, 200}, {AD, 300}}, 0x0800, payload), -1},
      {"two tags: outer other TPID", {200, 300}, true,
       MakeFrame(kLocal, kPeer, {{0x9100, 200}, {Q, 300}}, 0x0800, payload), -1},
      {"two tags: inner VLAN differs", {200, 300}, true,
       MakeFrame(kLocal, kPeer, {{AD, 200}, {Q, 301}}, 0x0800, payload), -1},
      {"two tags: single tag frame", {200, 300}, true, MakeFrame(kLocal, kPeer, {{Q, 200}}, 0x0800, payload), -1},
      {"two tags: 21 bytes", {200, 300}, true,
       Truncated(MakeFrame(kLocal, kPeer, {{AD, 200}, {Q, 300}}, 0x0800, {}), 21), -1},
      {"four tags", {1, 2, 3, 4}, true,
       MakeFrame(kBroadcast, kPeer, {{AD, 1}, {AD, 2}, {Q, 3}, {Q, 4}}, 0x0806, payload), 5},
      {"four tags: innermost 88a8", {1, 2, 3, 4}, true,
       MakeFrame(kBroadcast, kPeer, {{AD, 1}, {AD, 2}, {Q, 3}, {AD, 4}}, 0x0806, payload), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EthernetTestBed bed;
    bed.run([&](Internal in) {
      // The priority given here (5) plays no part in matching, as the case with priority and DEI
      // set shows.
      for (auto id : c.vlanIds) bed.mEthernet->addVLANTag(in, VLANData::Make(5, false, id));
      if (c.localMACSet) bed.mEthernet->setLocalMAC(in, kLocal);
      bed.receive(in, c.frame);
      // Frames with EtherType 0x0806 go to the ARP layer, so whichever list received something is
      // the one checked.
      const auto& got = bed.mIPv4->mReceived.empty() ? bed.mARP->mReceived : bed.mIPv4->mReceived;
      const std::size_t received = bed.mIPv4->mReceived.size() + bed.mARP->mReceived.size();
      if (c.deliveredBytes < 0) {
        EXPECT_EQ(received, 0u);
        // A dropped frame must not leave a session behind.
        EXPECT_EQ(bed.mEthernet->getSessionCount(in), 0u);
        return;
      }
      ASSERT_EQ(received, 1u);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].payload.size(), std::size_t(c.deliveredBytes));
      if (c.deliveredBytes == 5) {
        EXPECT_EQ(got[0].payload, payload);
      }
      EXPECT_EQ(got[0].time, EthernetTestBed::kReceiveTime);
      ASSERT_EQ(bed.mEthernet->getSessionCount(in), 1u);
      // The type is checked before the static_cast below, so a wrong type fails the test instead
      // of being misread.
      ASSERT_EQ(got[0].session->getTypeInfo(), &typeid(EthernetSession));
      auto* session = static_cast<EthernetSession*>(got[0].session);
      EXPECT_EQ(session->getConfig().remoteMAC, kPeer);
      // The new session sits on the bed's link session as its lower layer.
      EXPECT_EQ(session->getLowerLayerSession(), bed.mL1.get());
    });
  }
}

TEST(EthernetReceive, AnExistingSessionTakesFramesWhateverTheirDestination) {
  EthernetTestBed bed;
  bed.run([&](Internal in) {
    bed.mEthernet->setLocalMAC(in, kLocal);
    Session& s = bed.mEthernet->openSession(in, *bed.mIPv4, kPeer);
    // The destination is another host, yet the frame reaches the already open IPv4 session for
    // kPeer.
    bed.receive(in, MakeFrame(kOther, kPeer, {}, 0x0800, {9}));
    ASSERT_EQ(bed.mIPv4->mReceived.size(), 1u);
    EXPECT_EQ(bed.mIPv4->mReceived[0].session, &s);
    // Another EtherType from the same peer is another session.
    bed.receive(in, MakeFrame(kOther, kPeer, {}, 0x0806, {9}));
    EXPECT_TRUE(bed.mARP->mReceived.empty());
    bed.receive(in, MakeFrame(kLocal, kPeer, {}, 0x0806, {9}));
    ASSERT_EQ(bed.mARP->mReceived.size(), 1u);
    EXPECT_NE(bed.mARP->mReceived[0].session, &s);
    EXPECT_EQ(bed.mEthernet->getSessionCount(in), 2u);
  });
}

TEST(EthernetReceive, AddedTagsApplyAtOnceToReceivingForAllSessions) {
  EthernetTestBed bed;
  bed.run([&](Internal in) {
    bed.mEthernet->setLocalMAC(in, kLocal);
    bed.mEthernet->openSession(in, *bed.mIPv4, kPeer);
    // The tag is added after the session exists, yet the very next untagged frame is already
    // dropped.
    bed.mEthernet->addVLANTag(in, VLANData::Make(0, false, 7));
    bed.receive(in, MakeFrame(kLocal, kPeer, {}, 0x0800, {1}));
    EXPECT_TRUE(bed.mIPv4->mReceived.empty());
    bed.receive(in, MakeFrame(kLocal, kPeer, {{Q, 7}}, 0x0800, {1}));
    EXPECT_EQ(bed.mIPv4->mReceived.size(), 1u);
  });
}

TEST(EthernetReceive, AClosedSessionIsReplacedByTheNextFrame) {
  EthernetTestBed bed;
  std::weak_ptr<Session> first;
  bed.run([&](Internal in) {
    bed.mEthernet->setLocalMAC(in, kLocal);
    Session& a = bed.mEthernet->openSession(in, *bed.mIPv4, kPeer);
    // Opening the same peer and upper layer again, directly or through OpenEthernetSession,
    // returns the same session.
    EXPECT_EQ(&bed.mEthernet->openSession(in, *bed.mIPv4, kPeer), &a);
    EXPECT_EQ(&OpenEthernetSession(in, *bed.mEthernet, *bed.mIPv4, kPeer), &a);
    // A weak reference watches the session's lifetime without keeping it alive.
    first = a.shared_from_this();
    a.close(in);
    EXPECT_EQ(a.getStatus(), Session::Status::Closed);
    EXPECT_EQ(bed.mEthernet->getSessionCount(in), 0u);
    EXPECT_FALSE(first.expired());  // released on a later turn of the stack thread
    // The count is already 0, so this frame opens a new session instead of reviving the closed
    // one.
    bed.receive(in, MakeFrame(kLocal, kPeer, {}, 0x0800, {1}));
    ASSERT_EQ(bed.mIPv4->mReceived.size(), 1u);
    EXPECT_NE(bed.mIPv4->mReceived[0].session, &a);
    EXPECT_EQ(bed.mEthernet->getSessionCount(in), 1u);
  });
  // Here first.expired() shows that nothing else kept the closed session alive.
  bed.run([&](Internal) { EXPECT_TRUE(first.expired()); });
}

TEST(EthernetReceive, AnUpperLayerWithoutReceiveFunctionIsAProgrammingError) {
  EthernetTestBed bed;
  bed.run([&](Internal in) {
    bed.mEthernet->setLocalMAC(in, kLocal);
    // An empty PopFunction throws boost::bad_function_call when called, and receive lets that
    // exception reach the caller.
    bed.mIPv4->setPopFunction(Protocol::PopFunction());
    EXPECT_THROW(bed.receive(in, MakeFrame(kLocal, kPeer, {}, 0x0800, {1})), boost::bad_function_call);
  });
}
