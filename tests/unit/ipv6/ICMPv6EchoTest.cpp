#include "../neighbordiscovery/NDMessages.h"
#include "IPv6TestBed.h"

#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/IPv6Session.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

const IPv6Address kHostIP = A("2001:db8:1::2");
const IPv6Address kPeerIP = A("2001:db8:1::1");

Bytes Echo(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence, const Bytes& payload,
           const IPv6Address& from, const IPv6Address& to) {
  Bytes body = {std::uint8_t(identifier >> 8), std::uint8_t(identifier), std::uint8_t(sequence >> 8),
                std::uint8_t(sequence)};
  body.insert(body.end(), payload.begin(), payload.end());
  return ICMPv6Message(type, body, from, to);
}

// An echo message from the peer in a packet with the given traffic class and flow label.
Bytes EchoPacket(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence, const Bytes& payload,
                 const IPv6Address& to = kHostIP, std::uint8_t trafficClass = 0, std::uint32_t flowLabel = 0,
                 const IPv6Address& from = kPeerIP) {
  return IPv6Packet(58, Echo(type, identifier, sequence, payload, from, to), trafficClass, flowLabel, 64, from, to);
}

// The host with a manual address (detection off: it stays tentative, which counts as own).
struct EchoBed : IPv6TestBed {
  EchoBed() {
    run([&](Internal in) {
      mIPv6->mDuplicateAddressDetectionEnabled = false;
      mIPv6->addManualAddress(in, kHostIP, 64).get();
    });
  }
  void receiveEcho(const Bytes& packet, const MACAddress& to = kHostMAC) {
    run([&](Internal in) { receiveIPv6(in, packet, kNeighborMAC, to); });
  }
  // The peer answers the host's neighbour solicitation.
  void advertisePeer(Internal in) {
    receiveIPv6(in, NDMessage(136, NeighborBody(0x60, kPeerIP, LinkLayerOption(2, kNeighborMAC)), kPeerIP, kHostIP).bytes);
  }
  // The echo replies sent since the last clear.
  std::vector<Bytes> replies() { return sentICMPv6(129); }
  ICMPv6Stats::Snapshot idStats(std::uint16_t identifier) {
    return run([&](Internal in) {
      const auto& all = mICMP->getAllIdentifierStats(in);
      const auto it = all.find(identifier);
      return it == all.end() ? ICMPv6Stats::Snapshot() : it->second;
    });
  }
  // Opens at once: the peer's MAC address is known.
  ICMPv6Session& open(std::uint16_t identifier, std::uint8_t trafficClass = 0) {
    return *run([&](Internal in) {
      ICMPv6Session* session = nullptr;
      OpenICMPv6Session(in, mStack, identifier, kPeerIP, trafficClass,
                        [&](Internal, std::future<ICMPv6Session&> f) { session = &f.get(); });
      if (!session) advertisePeer(in);
      return session;
    });
  }
};

std::vector<std::uint64_t> Counts(const ICMPv6Stats::Snapshot& s) {
  return {s.mEchoRequestsReceived, s.mEchoRepliesReceived, s.mEchoRequestsSent, s.mEchoRepliesSent};
}

IPv6Address SourceOf(const Bytes& frame) {
  IPv6Address::Bytes b;
  std::copy(frame.begin() + 22, frame.begin() + 38, b.begin());
  return IPv6Address(b);
}

}  // namespace

// A request from a peer without an opened session is answered from the address it was sent
// to, with its identifier, sequence number and payload, its traffic class and flow label and
// hop limit 255; only the identifier's counters are kept. tshark checks the replies.
TEST(ICMPv6Protocol, AnswersRequestsWithoutKeepingSessions) {
  EchoBed bed;
  PcapTestFile file("icmpv6-replies");
  const struct {
    std::size_t size;
    std::uint8_t trafficClass;
    std::uint32_t flowLabel;
    IPv6Address to;
  } cases[] = {{0, 0, 0, kHostIP}, {1, 0x28, 0x12345, kHostIP}, {56, 0xb8, 0xfffff, kLinkLocal}, {1452, 0, 7, kHostIP}};
  std::uint16_t sequence = 1;
  for (const auto& c : cases) {
    bed.clearSent();
    const Bytes payload = Pattern(c.size, static_cast<std::uint8_t>(sequence));
    bed.receiveEcho(EchoPacket(128, 0x7777, sequence, payload, c.to, c.trafficClass, c.flowLabel));
    const auto replies = bed.replies();
    ASSERT_EQ(replies.size(), 1u) << c.size;
    const Bytes& f = replies[0];
    file.add(f);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kNeighborMAC.bytes().begin(), kNeighborMAC.bytes().end()));
    const Bytes packet = IPv6Of(f);
    EXPECT_EQ(packet[0], 0x60 | c.trafficClass >> 4);
    EXPECT_EQ(IPv6Header::GetTrafficClass(packet.data()), c.trafficClass);
    EXPECT_EQ(IPv6Header::GetFlowLabel(packet.data()), c.flowLabel);
    EXPECT_EQ(packet[7], 255);
    EXPECT_EQ(SourceOf(f), c.to);
    EXPECT_EQ(Bytes(packet.begin() + 40, packet.end()), Echo(129, 0x7777, sequence, payload, c.to, kPeerIP));
    ++sequence;
  }
  EXPECT_EQ(Counts(bed.idStats(0x7777)), (std::vector<std::uint64_t>{4, 0, 0, 4}));
  bed.run([&](Internal in) { EXPECT_EQ(bed.mICMP->getSessionCount(in), 0u); });
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  const std::string path = file.write();
  EXPECT_EQ(RunTShark(path, "-Y '_ws.malformed || icmpv6.checksum.status != 1' -T fields -e frame.number"), "");
  EXPECT_EQ(RunTShark(path, "-Y 'icmpv6.type == 129' -T fields -e icmpv6.echo.identifier -e ipv6.hlim"),
            "0x7777\t255\n0x7777\t255\n0x7777\t255\n0x7777\t255\n");
}

// Only requests to the port answer: an own address, all nodes (from the address selected for
// the requester, never from the group) or a group the port listens to. A foreign address or a
// group nobody joined gets nothing, and no session is made for it.
TEST(ICMPv6Protocol, AnswersOnlyWhatIsAddressedToThePort) {
  EchoBed bed;
  const IPv6Address joined = kHostIP.getSolicitedNodeMulticast();
  bed.run([&](Internal in) { bed.mIPv6->joinSolicitedNodeGroup(in, kHostIP); });
  const struct {
    const char* what;
    IPv6Address to;
    bool answered;
    IPv6Address from;
  } cases[] = {
      {"foreign unicast", A("2001:db8:1::77"), false, IPv6Address()},
      {"unjoined group", A("ff02::1:ff00:77"), false, IPv6Address()},
      {"all routers", A("ff02::2"), false, IPv6Address()},
      {"all nodes", kAllNodes, true, kHostIP},
      {"joined group", joined, true, kHostIP},
  };
  std::uint16_t sequence = 1;
  for (const auto& c : cases) {
    bed.clearSent();
    bed.receiveEcho(EchoPacket(128, 0x4242, sequence++, Pattern(8), c.to), MulticastMAC(c.to));
    const auto replies = bed.replies();
    if (!c.answered) {
      EXPECT_TRUE(replies.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(replies.size(), 1u) << c.what;
    EXPECT_EQ(SourceOf(replies[0]), c.from) << c.what;
    // The checksum is that of the packet actually sent.
    const Bytes packet = IPv6Of(replies[0]);
    EXPECT_EQ(Bytes(packet.begin() + 40, packet.end()), Echo(129, 0x4242, sequence - 1, Pattern(8), c.from, kPeerIP))
        << c.what;
  }
  bed.run([&](Internal in) {
    for (const auto& entry : bed.mIPv6->mSessions) {
      EXPECT_NE(entry.first.mLocal, A("2001:db8:1::77"));
      EXPECT_NE(entry.first.mLocal, A("ff02::1:ff00:77"));
    }
  });
}

// An opened session sends requests with the payload given each time and numbers from 0; a
// reply completes the waiting future. A reply with another traffic class belongs to another
// IPv6 session and so does not; one without a waiting request is only counted.
TEST(ICMPv6Protocol, OpenedSessionsSendAndWaitForReplies) {
  EchoBed bed;
  ICMPv6Session& session = bed.open(0x1111);
  EXPECT_EQ(&bed.open(0x1111), &session);
  EXPECT_EQ(session.getRole(), "Client");
  bed.clearSent();
  std::future<std::uint16_t> first, second;
  bed.run([&](Internal in) {
    EXPECT_EQ(session.sendRequest(in, "abc"), 0);
    first = session.sendRequestWithFuture(in, "");
    second = session.sendRequestWithFuture(in, std::string(100, 'x'));
  });
  const auto requests = bed.sentICMPv6(128);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(IPv6Of(requests[0]),
            IPv6Packet(58, Echo(128, 0x1111, 0, {'a', 'b', 'c'}, kHostIP, kPeerIP), 0, 0, 255, kHostIP, kPeerIP));
  EXPECT_EQ(IPv6Of(requests[2]).size(), 40u + 8u + 100u);
  bed.receiveEcho(EchoPacket(129, 0x1111, 1, {}, kHostIP, 0x20));  // another traffic class
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  bed.receiveEcho(EchoPacket(129, 0x1111, 1, {}));
  bed.receiveEcho(EchoPacket(129, 0x1111, 9, {}));
  ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  bed.run([&](Internal in) {
    EXPECT_EQ(session.mEchoRequestsSent, 3u);
    EXPECT_EQ(session.mEchoRepliesReceived, 2u);
    EXPECT_EQ(session.getPendingCount(in), 1u);
  });
  EXPECT_EQ(Counts(bed.idStats(0x1111)), (std::vector<std::uint64_t>{0, 3, 3, 0}));
  // A request from the peer to an opened session is answered by it.
  bed.clearSent();
  bed.receiveEcho(EchoPacket(128, 0x1111, 5, Pattern(4)));
  EXPECT_EQ(bed.replies().size(), 1u);
  bed.run([&](Internal) { EXPECT_EQ(session.mEchoRepliesSent, 1u); });
}

// From another thread the open and the requests dispatch and wait; a stack without an ICMPv6
// layer refuses the open.
TEST(ICMPv6Protocol, ExternalFormsAndMissingLayers) {
  EchoBed bed;
  bed.open(0x0001);  // the peer is resolved
  ICMPv6Session& session = OpenICMPv6Session(External(), bed.mStack, 0x2222, kPeerIP, 0);
  EXPECT_EQ(session.sendRequest(External(), "x"), 0);
  std::future<std::uint16_t> reply = session.sendRequestWithFuture(External(), "y");
  bed.receiveEcho(EchoPacket(129, 0x2222, 1, {'y'}));
  EXPECT_EQ(reply.get(), 1);

  IPv6TestBed bare(false);
  try {
    OpenICMPv6Session(External(), bare.mStack, 1, kPeerIP, 0);
    ADD_FAILURE() << "opened";
  } catch (const ProtocolStack::ProtocolNotRegistered& e) {
    EXPECT_EQ(e.getArgString(), "ICMPv6Protocol");
  }
}

// A message too short for the echo header counts nothing and reaches no session.
TEST(ICMPv6Protocol, ShortMessagesCountNothing) {
  EchoBed bed;
  const Bytes shortEcho = ICMPv6Message(128, {0x33, 0x33, 0}, kPeerIP, kHostIP);  // 7 bytes
  bed.receiveEcho(IPv6Packet(58, shortEcho, 0, 0, 64, kPeerIP, kHostIP));
  EXPECT_TRUE(bed.replies().empty());
  bed.run([&](Internal in) { EXPECT_TRUE(bed.mICMP->getAllIdentifierStats(in).empty()); });
}
