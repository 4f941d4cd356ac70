#include "IPv6TestBed.h"

#include <Calverin/Stack/IPv6RouterAlertOption.h>
#include <Calverin/Stack/IPv6Session.h>

#include <LogCapture.h>
#include <RecordingLayer.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

const IPv6Address kHostIP = A("2001:db8:1::2");
const IPv6Address kPeerIP = A("2001:db8:1::1");

Bytes UDPBytes(std::uint16_t sourcePort, std::uint16_t destinationPort, const Bytes& payload) {
  const auto length = static_cast<std::uint16_t>(8 + payload.size());
  Bytes u = {std::uint8_t(sourcePort >> 8), std::uint8_t(sourcePort), std::uint8_t(destinationPort >> 8),
             std::uint8_t(destinationPort), std::uint8_t(length >> 8), std::uint8_t(length), 0, 0};
  u.insert(u.end(), payload.begin(), payload.end());
  return u;
}

Bytes Head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// A UDP packet from the peer to the host's address with the traffic class given.
Bytes UDPPacket(const Bytes& payload, std::uint8_t trafficClass = 0, const IPv6Address& from = kPeerIP,
                const IPv6Address& to = kHostIP) {
  return IPv6Packet(17, UDPBytes(4000, 5000, payload), trafficClass, 0, 64, from, to);
}

// An upper layer that throws from its receive function.
class ThrowingLayer : public Protocol {
 public:
  ThrowingLayer(ProtocolStack& stack, Protocol& lower)
      : Protocol(stack, [](Internal, Session&, const ReceivedData&) { throw std::runtime_error("upper failed"); }),
        mLower(lower) {}
  Protocol& getLLP() override { return mLower; }
  const Protocol& getLLP() const override { return mLower; }

 private:
  Protocol& mLower;
};

// The host with a manual address (detection off, so it stays tentative and counts as own).
struct HostBed : IPv6TestBed {
  HostBed() {
    run([&](Internal in) {
      mIPv6->mDuplicateAddressDetectionEnabled = false;
      mIPv6->addManualAddress(in, kHostIP, 64).get();
    });
  }
  std::size_t sessions() {
    return run([&](Internal in) { return mIPv6->getSessionCount(in); });
  }
};

}  // namespace

// A packet for an own address reaches the session of its key, made on first sight, and the
// protocol entered under (IPv6Protocol, upper layer) gets the payload as the length field
// gives it, behind any extension headers; the key has the upper layer, not the first next
// header, and the traffic class tells sessions apart.
TEST(IPv6ReceivePath, SessionsByKeyDeliverTheirPayload) {
  HostBed bed;
  auto& upper = bed.addUpper(17, std::make_shared<RecordingLayer>(bed.mStack, *bed.mIPv6));
  const Bytes udp = UDPBytes(4000, 5000, Pattern(20));
  bed.run([&](Internal in) {
    bed.receiveIPv6(in, UDPPacket(Pattern(20)));
    bed.receiveIPv6(in, UDPPacket(Pattern(20)));
    bed.receiveIPv6(in, UDPPacket(Pattern(20), 0x20));
    // Hop-by-hop options, then UDP; the frame carries padding behind the packet.
    Bytes padded = IPv6Packet(0, Concat({Extension(17), udp}), 0, 0, 64, kPeerIP, kHostIP);
    padded.insert(padded.end(), 6, 0xee);
    bed.receiveIPv6(in, padded);
    EXPECT_EQ(bed.mIPv6->getSessionCount(in), 2u);
    const IPv6Session* session = bed.mIPv6->findSession(IPv6SessionKey{0x20, IPv6NextHeader::UDP, kHostIP, kPeerIP});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getDestination(), kPeerIP);
    EXPECT_EQ(session->getUpperProtocol(), &upper);
    EXPECT_EQ(bed.mIPv6->mReceived, 4u);
    EXPECT_EQ(bed.mIPv6->getValidCount(), 4u);
  });
  ASSERT_EQ(upper.mReceived.size(), 4u);
  for (const auto& r : upper.mReceived) {
    EXPECT_EQ(r.payload, udp);
    EXPECT_EQ(r.time, IPv6TestBed::kReceiveTime);
    EXPECT_EQ(r.session->getTypeName(), "IPv6Session");
  }
  EXPECT_EQ(upper.mReceived[0].session, upper.mReceived[3].session);
  EXPECT_NE(upper.mReceived[0].session, upper.mReceived[2].session);
}

// What is not for the port, or cannot be read, is dropped: another address, a group (for
// anything but ICMPv6), a header cut short, extension headers or a payload length reaching
// past the frame, a payload length below the extension headers.
TEST(IPv6ReceivePath, DropsWhatIsNotForThePortOrCannotBeRead) {
  HostBed bed;
  auto& upper = bed.addUpper(17, std::make_shared<RecordingLayer>(bed.mStack, *bed.mIPv6));
  const Bytes udp = UDPBytes(4000, 5000, Pattern(12));
  const Bytes good = UDPPacket(Pattern(12));
  const struct {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"foreign address", UDPPacket(Pattern(12), 0, kPeerIP, A("2001:db8:1::77"))},
      {"all nodes", UDPPacket(Pattern(12), 0, kPeerIP, kAllNodes)},
      {"header cut short", Head(good, 39)},
      {"extension header past the end",
       IPv6Packet(0, Head(Extension(17, 3), 16), 0, 0, 64, kPeerIP, kHostIP)},
      {"payload length past the frame", IPv6Packet(17, udp, 0, 0, 64, kPeerIP, kHostIP, int(udp.size()) + 1)},
      {"payload length below the extensions",
       IPv6Packet(60, Concat({Extension(17, 1), udp}), 0, 0, 64, kPeerIP, kHostIP, 8)},
  };
  for (const auto& c : cases) {
    bed.run([&](Internal in) { bed.receiveIPv6(in, c.packet); });
    EXPECT_TRUE(upper.mReceived.empty()) << c.what;
    EXPECT_EQ(bed.sessions(), 0u) << c.what;
  }
}

// Tentative and deprecated own addresses take packets; an invalid one does not.
TEST(IPv6ReceivePath, AddressStatesThatTakePackets) {
  HostBed bed;
  auto& upper = bed.addUpper(17, std::make_shared<RecordingLayer>(bed.mStack, *bed.mIPv6));
  const IPv6Address deprecated = A("2001:db8:2::2"), invalid = A("2001:db8:3::2");
  bed.run([&](Internal in) {
    bed.mIPv6->addDHCPAddress(in, deprecated, std::chrono::seconds(0), std::chrono::seconds(1000)).get();
    bed.mIPv6->addDHCPAddress(in, invalid, std::chrono::seconds(0), std::chrono::seconds(0)).get();
    // Preferred as detection would leave them; the next read ages them.
    for (const auto& record : bed.mIPv6->mAddresses.getDHCP().getRecords()) record.mState = IPv6AddressState::Preferred;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  bed.run([&](Internal in) {
    bed.receiveIPv6(in, UDPPacket(Pattern(4)));                           // tentative manual
    bed.receiveIPv6(in, UDPPacket(Pattern(4), 0, kPeerIP, deprecated));  // deprecated
    bed.receiveIPv6(in, UDPPacket(Pattern(4), 0, kPeerIP, invalid));     // invalid
  });
  EXPECT_EQ(upper.mReceived.size(), 2u);
}

// An upper layer that throws: the ERROR line, the session closes, reception goes on.
TEST(IPv6ReceivePath, AFailingDeliveryClosesTheSession) {
  HostBed bed;
  bed.addUpper(17, std::make_shared<ThrowingLayer>(bed.mStack, *bed.mIPv6));
  LogCapture log(Logging::ERROR);
  bed.run([&](Internal in) { bed.receiveIPv6(in, UDPPacket(Pattern(4))); });
  bed.run([](Internal) {});
  EXPECT_TRUE(log.contains("Calverin::Stack::IPv6Session::pop throws an exception: upper failed. This session is "
                           "bad. Closing the session."))
      << (log.texts().empty() ? "" : log.texts().front());
  EXPECT_EQ(bed.sessions(), 0u);
  bed.run([&](Internal in) { bed.receiveIPv6(in, UDPPacket(Pattern(4))); });
  EXPECT_EQ(log.texts().size(), 2u);
}

// Without a protocol for the upper layer a packet is dropped; once the table holds ten
// sessions the unclaimed ones (no upper protocol, nothing above) are closed.
TEST(IPv6ReceivePath, UnclaimedSessionsAreCleanedUpFromTen) {
  HostBed bed;
  IPv6Session* opened = nullptr;
  bed.run([&](Internal in) {
    // A locally used session with something above it stays.
    opened = &bed.mIPv6->openSessionUsingLLS(in, *bed.mL1, IPv6NextHeader(253), kHostIP, kPeerIP, 0);
    for (int i = 0; i < 8; ++i) {
      IPv6Address from = kPeerIP;
      from.bytes()[15] = static_cast<std::uint8_t>(0x10 + i);
      bed.receiveIPv6(in, UDPPacket(Pattern(4), 0, from));
    }
  });
  EXPECT_EQ(bed.sessions(), 9u);
  std::shared_ptr<Session> above;
  bed.run([&](Internal in) {
    above = std::make_shared<Session>(in, bed.mStack, *opened, &typeid(Session), Session::PushFunction(),
                                      Session::CloseFunction(), 0);
    bed.receiveIPv6(in, UDPPacket(Pattern(4), 0, A("2001:db8:1::99")));
  });
  bed.run([](Internal) {});  // the clean-up runs after the packet
  EXPECT_EQ(bed.sessions(), 1u);
  bed.run([&](Internal) { above.reset(); });
}

// Closing: the session leaves the table; a second close finds no session, logs so with the
// key and the count, and still completes. openSessionUsingLLS returns the session of the
// key whatever lower session is passed.
TEST(IPv6ReceivePath, OpeningAndClosingSessions) {
  HostBed bed;
  LogCapture log(Logging::WARNING);
  bed.run([&](Internal in) {
    IPv6Session& a = bed.mIPv6->openSessionUsingLLS(in, *bed.mL1, IPv6NextHeader::UDP, kHostIP, kPeerIP, 0);
    Session& other = bed.mEthernet->openSession(in, *bed.mIPv6, kNeighborMAC);
    EXPECT_EQ(&bed.mIPv6->openSessionUsingLLS(in, other, IPv6NextHeader::UDP, kHostIP, kPeerIP, 0), &a);
    EXPECT_NE(&bed.mIPv6->openSessionUsingLLS(in, other, IPv6NextHeader::UDP, kHostIP, kPeerIP, 4), &a);
    EXPECT_EQ(bed.mIPv6->getSessionCount(in), 2u);
    const IPv6SessionKey key = a.getKey();
    std::shared_ptr<IPv6Session> keep = bed.mIPv6->mSessions.at(key);
    a.close(in);
    EXPECT_EQ(bed.mIPv6->getSessionCount(in), 1u);
    int done = 0;
    bed.mIPv6->close(in, key, [&](Internal) { ++done; });
    EXPECT_EQ(done, 1);
  });
  std::ostringstream expected;
  expected << "IPv6Protocol: no session found for key " << kPeerIP << "-" << kHostIP << "-UDP. Session count: 1";
  EXPECT_TRUE(log.contains(expected.str()));
}

// Sending: the session's header bytes go in front with the payload length filled in (its
// extension headers counted), through the lower session; the layer counts what it sent.
TEST(IPv6ReceivePath, SessionsSendWithTheirHeaderBytes) {
  HostBed bed;
  IPv6Session* plain = nullptr;
  IPv6Session* alert = nullptr;
  bed.run([&](Internal in) {
    Session& link = bed.mEthernet->openSession(in, *bed.mIPv6, kNeighborMAC);
    plain = &bed.mIPv6->openSessionUsingLLS(in, link, IPv6NextHeader::UDP, kHostIP, kPeerIP, 0xb8);
    alert = &bed.mIPv6->openSessionUsingLLS(in, link, IPv6NextHeader::ICMPv6, kHostIP, kAllNodes, 0);
    alert->setHopByHopOption(in, IPv6RouterAlertOption());
    alert->setHopLimit(in, 1);
  });
  const auto sent = bed.sentBy([&](Internal in) {
    const auto before = bed.mIPv6->mSent;
    Packet p = PacketOf(Pattern(100));
    plain->push(in, p);
    Packet q = PacketOf(Pattern(100));
    alert->push(in, q);
    Packet empty;
    plain->push(in, empty);
    EXPECT_EQ(bed.mIPv6->mSent - before, 3u);
  });
  ASSERT_EQ(sent.size(), 3u);
  const Bytes first = IPv6Of(sent[0]), second = IPv6Of(sent[1]), third = IPv6Of(sent[2]);
  EXPECT_EQ(first.size(), 140u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), (Bytes{0x6b, 0x80, 0, 0, 0, 100, 17, 255}));
  EXPECT_EQ(Bytes(first.begin() + 40, first.end()), Pattern(100));
  EXPECT_EQ(second.size(), 148u);
  EXPECT_EQ(Bytes(second.begin() + 4, second.begin() + 8), (Bytes{0, 108, 0, 1}));
  EXPECT_EQ(third.size(), 40u);
  EXPECT_EQ(third[5], 0);
}

// A session made for a received packet answers it from its destination to its source with its
// traffic class and flow label, hop limit 255 and the fixed header alone, also when the packet
// carried extension headers (a routing and a fragment header included); tshark reads the
// answers as well-formed.
TEST(IPv6ReceivePath, AnswersCarryTheReceivedFixedHeaderAlone) {
  HostBed bed;
  auto& upper = bed.addUpper(17, std::make_shared<RecordingLayer>(bed.mStack, *bed.mIPv6));
  const Bytes udp = UDPBytes(4000, 5000, Pattern(8));
  const Bytes packets[] = {
      IPv6Packet(17, udp, 0x2e, 0xabcde, 64, kPeerIP, kHostIP),
      IPv6Packet(0, Concat({Extension(43, 0), Extension(44, 1), Fragment(17), udp}), 0x2e, 0xabcde, 7, kPeerIP,
                 kHostIP),
  };
  PcapTestFile file("ipv6-answers");
  for (const Bytes& packet : packets) {
    upper.mReceived.clear();
    bed.run([&](Internal in) {
      // A close takes the session out of the table: close copies, not the table's entries.
      std::vector<std::shared_ptr<IPv6Session>> open;
      for (const auto& entry : bed.mIPv6->mSessions) open.push_back(entry.second);
      for (const auto& session : open) session->close(in);
      bed.receiveIPv6(in, packet);
    });
    ASSERT_EQ(upper.mReceived.size(), 1u);
    const auto sent = bed.sentBy([&](Internal in) {
      Packet reply = PacketOf(UDPBytes(5000, 4000, Pattern(3)));
      upper.mReceived[0].session->push(in, reply);
    });
    ASSERT_EQ(sent.size(), 1u);
    file.add(sent[0]);
    const Bytes answer = IPv6Of(sent[0]);
    ASSERT_EQ(answer.size(), 40u + 11u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 8), (Bytes{0x62, 0xea, 0xbc, 0xde, 0, 11, 17, 255}));
    EXPECT_EQ(Bytes(answer.begin() + 8, answer.begin() + 24), Bytes(kHostIP.bytes().begin(), kHostIP.bytes().end()));
    EXPECT_EQ(Bytes(answer.begin() + 24, answer.begin() + 40), Bytes(kPeerIP.bytes().begin(), kPeerIP.bytes().end()));
  }
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  const std::string path = file.write();
  EXPECT_EQ(RunTShark(path, "-Y '_ws.malformed || ipv6.routing || ipv6.fragment' -T fields -e frame.number"), "");
  EXPECT_EQ(RunTShark(path, "-T fields -e ipv6.hlim -e ipv6.flow -e ipv6.tclass -e udp.srcport"),
            "255\t0x0abcde\t0x0000002e\t5000\n255\t0x0abcde\t0x0000002e\t5000\n");
}

// Sessions that received packets made are capped: past the cap the longest idle of them that
// nothing is layered on are closed; opened sessions never are.
TEST(IPv6ReceivePath, PassiveSessionsAreCapped) {
  HostBed bed;
  const std::size_t cap = IPv6Protocol::MaxPassiveSessions;
  bed.addUpper(17, std::make_shared<RecordingLayer>(bed.mStack, *bed.mIPv6));
  bed.run([&](Internal in) {
    bed.mIPv6->openSessionUsingLLS(in, *bed.mL1, IPv6NextHeader::UDP, kHostIP, A("2001:db8:9::1"), 0);
    IPv6Address from = A("2001:db8:1:1::");
    for (std::size_t i = 0; i < cap + 1000; ++i) {
      from.bytes()[14] = static_cast<std::uint8_t>(i >> 8);
      from.bytes()[15] = static_cast<std::uint8_t>(i);
      bed.receiveIPv6(in, UDPPacket(Pattern(4), 0, from));
      // The first source keeps talking: it is never the longest idle.
      if (i % 256 == 0) bed.receiveIPv6(in, UDPPacket(Pattern(4), 0, A("2001:db8:1:1::")));
    }
  });
  bed.run([](Internal) {});
  bed.run([&](Internal in) {
    EXPECT_LE(bed.mIPv6->getPassiveSessionCount(in), cap);
    EXPECT_GE(bed.mIPv6->getPassiveSessionCount(in), cap - cap / 8);
    EXPECT_EQ(bed.mIPv6->getSessionCount(in), bed.mIPv6->getPassiveSessionCount(in) + 1);
    EXPECT_NE(bed.mIPv6->findSession(IPv6SessionKey{0, IPv6NextHeader::UDP, kHostIP, A("2001:db8:9::1")}), nullptr);
    EXPECT_NE(bed.mIPv6->findSession(IPv6SessionKey{0, IPv6NextHeader::UDP, kHostIP, A("2001:db8:1:1::")}), nullptr);
    EXPECT_EQ(bed.mIPv6->findSession(IPv6SessionKey{0, IPv6NextHeader::UDP, kHostIP, A("2001:db8:1:1::5")}), nullptr);
  });
}
