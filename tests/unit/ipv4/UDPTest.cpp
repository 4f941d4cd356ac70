#include "StackTestBed.h"

#include "../link/PcapTestFile.h"

#include <Calverin/Stack/UDPPacket.h>
#include <Calverin/Stack/UDPSocket.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

struct Delivery {
  Bytes datagram;  // from the UDP header on
  IPv4Address source, destination;
};

UDPSocket::Callback Collect(std::vector<Delivery>& into) {
  return [&into](Internal, const UDPDecoder& d, IPv4Address source, IPv4Address destination) {
    into.push_back({Bytes(d.data(), d.data() + d.size()), source, destination});
  };
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Enters an upper protocol of UDP in the stack under (UDPProtocol, port), as its users do.
void Register(StackTestBed& bed, Internal in, std::shared_ptr<Protocol> upper, std::uint16_t port) {
  bed.mUDP->registerProtocol(in, port, *upper);
  bed.add<UDPProtocol>(std::move(upper), port);
}

}  // namespace

// A datagram for a bound port reaches the socket with its addresses, before any session.
TEST(UDPSocket, BoundPortReceivesBeforeSessions) {
  StackTestBed bed;
  UDPSocket socket(External(), bed.mStack);
  std::vector<Delivery> got;
  const Bytes udp = UDP(1234, 5004, Pattern(20));
  bed.run([&](Internal in) {
    socket.bind(in, 5004, Collect(got));
    bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, udp));
    bed.receiveIPv4(in, Datagram(IPv4Address(192, 0, 2, 9), IPv4Address(255, 255, 255, 255), 17, udp));
    EXPECT_EQ(bed.mIPv4->getSessionCount(in), 0u);
    EXPECT_EQ(bed.mUDP->getSessionCount(in), 0u);
    socket.close(in);
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].datagram, udp);
  EXPECT_EQ(got[0].source, kPeerIP);
  EXPECT_EQ(got[0].destination, kLocalIP);
  EXPECT_EQ(got[1].source, IPv4Address(192, 0, 2, 9));
  EXPECT_EQ(got[1].destination, IPv4Address(255, 255, 255, 255));
  EXPECT_TRUE(bed.sent().empty());
}

// Unbound ports: the datagram goes to the UDP sessions and nothing is sent back (no ICMP);
// a length field beyond the payload is dropped even without sockets.
TEST(UDPSocket, UnboundPortsAndBadLengths) {
  StackTestBed bed;
  bed.run([&](Internal in) {
    bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, UDP(1234, 9999, Pattern(8))));
    EXPECT_EQ(bed.mUDP->getSessionCount(in), 1u);
    EXPECT_EQ(bed.mIPv4->getSessionCount(in), 1u);
    bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, UDP(1234, 9998, Pattern(8), 20)));
    bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, Bytes{1, 2, 3}));
    EXPECT_EQ(bed.mUDP->getSessionCount(in), 1u);
    EXPECT_EQ(bed.mUDP->mReceived, 1u);
  });
  EXPECT_TRUE(bed.sent().empty());
}

// The error texts of binding, and binding again after a close.
TEST(UDPSocket, BindingErrors) {
  StackTestBed bed;
  UDPSocket first(External(), bed.mStack), second(External(), bed.mStack);
  std::vector<Delivery> got;
  bed.run([&](Internal in) {
    first.bind(in, 5004, Collect(got));
    EXPECT_EQ(ErrorOf([&] { second.bind(in, 5004, nullptr); }), "UDP port already in use: 5004");
    EXPECT_FALSE(second.is_bound());
    EXPECT_EQ(ErrorOf([&] { first.bind(in, 6000, nullptr); }), "UDP socket already bound to port: 5004");
    EXPECT_EQ(first.getLocalPort(), 5004);
    EXPECT_FALSE(ErrorOf([&] { second.bind(in, 0, nullptr); }).empty());
    first.close(in);
    second.bind(in, 5004, nullptr);  // an empty callback takes and drops
    bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, UDP(1, 5004, Pattern(4))));
    EXPECT_EQ(bed.mUDP->getSessionCount(in), 0u);
    second.close(in);
  });
  EXPECT_TRUE(got.empty());
}

// Unbound sockets send from ephemeral ports; the checksums are right (checked by tshark).
TEST(UDPSocket, SendsWithEphemeralPortsAndGoodChecksums) {
  StackTestBed bed;
  UDPSocket socket(External(), bed.mStack);
  bed.run([&](Internal in) {
    bed.learn(in, kPeerIP, kPeerMAC);
    for (std::size_t n : {0u, 3u, 100u, 1472u}) {
      Packet p = PacketOf(Pattern(n));
      socket.send(in, p, kPeerIP, 7);
    }
  });
  const auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 4u);
  PcapTestFile file("udp-socket-send");
  for (const auto& f : sent) {
    const std::uint16_t port = Read16(f, 34);
    EXPECT_GE(port, 49152);
    EXPECT_EQ(Read16(f, 36), 7);
    file.add(f);
  }
  EXPECT_EQ(sent[3].size(), 1514u);  // the largest datagram that fits one frame
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  const std::string path = file.write();
  EXPECT_EQ(TSharkProblems(path), "");
  EXPECT_EQ(RunTShark(path, "-o udp.check_checksum:TRUE -T fields -e udp.checksum.status -e udp.length"),
            "1\t8\n1\t11\n1\t108\n1\t1480\n");
}

// A payload longer than a frame leaves in fragments, from a socket as from a session, and a
// receiving stack puts it together for its socket.
TEST(UDPSocket, LargeDatagramsAreFragmentedAndReassembled) {
  const Bytes payload = Pattern(2952, 5);
  StackTestBed sender;
  StackTestBed receiver;
  receiver.run([&](Internal in) {
    receiver.mEthernet->setLocalMAC(in, kPeerMAC);
    receiver.mIPv4->reconfigure(in, kPeerIP, kGatewayIP, kNetmask);
  });
  UDPSocket out(External(), sender.mStack), in(External(), receiver.mStack);
  std::vector<Delivery> got;
  receiver.run([&](Internal i) { in.bind(i, 4000, Collect(got)); });
  sender.run([&](Internal i) {
    sender.learn(i, kPeerIP, kPeerMAC);
    Packet fromSocket = PacketOf(payload);
    out.send(i, fromSocket, kPeerIP, 4000);
    UDPSession& session = OpenUDPv4SessionWithMAC(i, *sender.mUDP, 3000, 4000, kPeerIP, kPeerMAC);
    Packet fromSession = PacketOf(payload);
    session.push(i, fromSession);
  });
  const auto frames = sender.sent();
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& f : frames) EXPECT_LE(f.size(), 1514u);
  receiver.run([&](Internal i) {
    for (const auto& f : frames) receiver.receive(i, f);
    in.close(i);
  });
  ASSERT_EQ(got.size(), 2u);
  for (const auto& d : got) {
    EXPECT_EQ(d.datagram.size(), 8 + payload.size());
    EXPECT_EQ(Bytes(d.datagram.begin() + 8, d.datagram.end()), payload);
    EXPECT_EQ(d.source, kLocalIP);
  }
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  PcapTestFile file("udp-fragments");
  for (const auto& f : frames) file.add(f);
  const std::string path = file.write();
  EXPECT_EQ(TSharkProblems(path), "");
  EXPECT_EQ(RunTShark(path, "-o udp.check_checksum:TRUE -Y udp -T fields -e udp.length -e udp.checksum.status"),
            "2960\t1\n2960\t1\n");
}

// Sessions: one per endpoint pair, reaching the protocol registered for the local port with
// the bytes the length field covers; a protocol registered later is found by the next datagram.
TEST(UDPSessions, DeliveryToRegisteredPorts) {
  StackTestBed bed;
  auto client = std::make_shared<RecordingLayer>(bed.mStack, *bed.mUDP);
  Bytes padded = UDP(67, 68, Pattern(10));
  padded.resize(padded.size() + 4, 0xee);  // bytes beyond the length field
  bed.run([&](Internal in) {
    bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, padded));
    EXPECT_TRUE(client->mReceived.empty());
    Register(bed, in, client, 68);
    bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, padded));
    bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, UDP(99, 68, Pattern(3))));
    EXPECT_EQ(bed.mUDP->getSessionCount(in), 2u);
  });
  ASSERT_EQ(client->mReceived.size(), 2u);
  EXPECT_EQ(client->mReceived[0].payload, Pattern(10));
  bed.run([&](Internal) {
    UDPSessionKey key;
    key.localPort = 68;
    key.remotePort = 67;
    key.localAddress = kLocalIP;
    key.remoteAddress = kPeerIP;
    UDPSession* session = bed.mUDP->findSession(key);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session, client->mReceived[0].session);
    std::ostringstream printed;
    printed << key;
    EXPECT_EQ(printed.str(), "10.0.0.2-67-10.0.0.1-68");
  });
}

// Sessions nobody claims are cleaned up once ten exist; opening an existing key fails.
TEST(UDPSessions, UnclaimedSessionsAreCleanedUp) {
  StackTestBed bed;
  bed.run([&](Internal in) {
    for (std::uint16_t port = 1; port <= 9; ++port)
      bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, UDP(port, 7000, Pattern(2))));
  });
  EXPECT_EQ(bed.run([&](Internal in) { return bed.mUDP->getSessionCount(in); }), 9u);
  bed.run([&](Internal in) { bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, UDP(10, 7000, Pattern(2)))); });
  bed.run([](Internal) {});  // the queued clean-up
  bed.run([&](Internal in) {
    EXPECT_EQ(bed.mUDP->getSessionCount(in), 0u);
    UDPSession& opened = OpenUDPv4SessionWithMAC(in, *bed.mUDP, 3000, 4000, kPeerIP, kPeerMAC);
    EXPECT_THROW(OpenUDPv4SessionWithMAC(in, *bed.mUDP, 3000, 4000, kPeerIP, kPeerMAC), SessionAlreadyExists);
    EXPECT_EQ(bed.mUDP->findSession(opened.getKey()), &opened);
    opened.close(in);
    EXPECT_EQ(bed.mUDP->getSessionCount(in), 0u);
  });
}

// Header building: odd payloads are padded for the sum, and a zero sum is sent as 0xffff.
TEST(UDPPacket, ChecksumEdgeCases) {
  StackTestBed bed;  // packets need the stack thread's buffer factory only for convenience
  bed.run([&](Internal) {
    Packet odd = PacketOf({1, 2, 3});
    MakeUDPv4Packet(odd, 1000, 2000, kLocalIP, kPeerIP);
    EXPECT_EQ(odd.size(), 11u);
    EXPECT_EQ(Read16(Bytes(odd.data(), odd.data() + 8), 4), 11u);

    Packet probe = PacketOf({0, 0});
    MakeUDPv4Packet(probe, 1000, 2000, kLocalIP, kPeerIP);
    const std::uint16_t c = Read16(Bytes(probe.data(), probe.data() + 8), 6);
    Packet zero = PacketOf({std::uint8_t(c >> 8), std::uint8_t(c)});
    MakeUDPv4Packet(zero, 1000, 2000, kLocalIP, kPeerIP);
    EXPECT_EQ(Read16(Bytes(zero.data(), zero.data() + 8), 6), 0xffffu);

    Packet v6 = PacketOf({1, 2, 3});
    Packet v4 = PacketOf({1, 2, 3});
    MakeUDPPacket(v6, 1, 2, IPv6Address::FromString("2001:db8::1"), IPv6Address::FromString("2001:db8::2"));
    MakeUDPPacket(v4, 1, 2, kLocalIP, kPeerIP);
    EXPECT_NE(Read16(Bytes(v6.data(), v6.data() + 8), 6), Read16(Bytes(v4.data(), v4.data() + 8), 6));
  });
}
