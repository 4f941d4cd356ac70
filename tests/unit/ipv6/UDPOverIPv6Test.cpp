#include "IPv6TestBed.h"

#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/UDPProtocol.h>
#include <Calverin/Stack/UDPSession.h>

#include <LogCapture.h>
#include <RecordingLayer.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

const IPv6Address kHostIP = A("2001:db8:1::2");
const IPv6Address kPeerIP = A("2001:db8:1::1");

Bytes UDPBytes(std::uint16_t sourcePort, std::uint16_t destinationPort, const Bytes& payload, int lengthField = -1) {
  const auto length = static_cast<std::uint16_t>(lengthField < 0 ? 8 + payload.size() : lengthField);
  Bytes u = {std::uint8_t(sourcePort >> 8), std::uint8_t(sourcePort), std::uint8_t(destinationPort >> 8),
             std::uint8_t(destinationPort), std::uint8_t(length >> 8), std::uint8_t(length), 0, 0};
  u.insert(u.end(), payload.begin(), payload.end());
  return u;
}

// The UDP layer over IPv6, entered under (IPv6Protocol, 17), with an upper protocol on port 7.
struct UDPBed : IPv6TestBed {
  UDPBed() {
    run([&](Internal in) {
      mIPv6->mDuplicateAddressDetectionEnabled = false;
      mIPv6->addManualAddress(in, kHostIP, 64).get();
      mUDP = &addUpper(in, 17, std::make_shared<UDPProtocol>(in, *mIPv6));
      auto upper = std::make_shared<RecordingLayer>(mStack, *mUDP);
      mUDP->registerProtocol(in, 7, *upper);
      mUpper = upper.get();
      addUpperOfUDP(upper, 7);
    });
  }
  void addUpperOfUDP(std::shared_ptr<Protocol> layer, unsigned port) {
    mKeep.push_back(layer);
    add<UDPProtocol>(layer, port);
  }
  ~UDPBed() {
    run([&](Internal) {
      mStack.mProtocols.pop_back();
      mStack.mProtocolKeys.pop_back();
      mKeep.clear();
    });
  }
  UDPProtocol* mUDP = nullptr;
  RecordingLayer* mUpper = nullptr;
  std::vector<std::shared_ptr<Protocol>> mKeep;
};

}  // namespace

// A datagram over IPv6 reaches the upper protocol of its port through a session keyed by
// the IPv6 session's addresses; the answer through that session carries a checksum over the
// IPv6 pseudo-header that tshark accepts.
TEST(UDPOverIPv6, DatagramsAndAnswers) {
  UDPBed bed;
  bed.run([&](Internal in) {
    bed.receiveIPv6(in, IPv6Packet(17, UDPBytes(4000, 7, Pattern(11)), 0, 0, 64, kPeerIP, kHostIP));
  });
  ASSERT_EQ(bed.mUpper->mReceived.size(), 1u);
  EXPECT_EQ(bed.mUpper->mReceived[0].payload, Pattern(11));
  auto& session = *static_cast<UDPSession*>(bed.mUpper->mReceived[0].session);
  const auto sent = bed.sentBy([&](Internal in) {
    const UDPSessionKey key = session.getKey();
    EXPECT_EQ(key.localAddress, kHostIP.toIPAddress());
    EXPECT_EQ(key.remoteAddress, kPeerIP.toIPAddress());
    EXPECT_EQ(key.remotePort, 4000);
    Packet answer = PacketOf(Pattern(3));
    session.push(in, answer);
  });
  ASSERT_EQ(sent.size(), 1u);
  PcapTestFile file("udp-over-ipv6");
  file.add(sent[0]);
  const Bytes packet = IPv6Of(sent[0]);
  EXPECT_EQ(Bytes(packet.begin() + 40, packet.begin() + 46), (Bytes{0, 7, 0x0f, 0xa0, 0, 11}));
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  EXPECT_EQ(RunTShark(file.write(), "-o udp.check_checksum:TRUE -T fields -e udp.checksum.status -e ipv6.dst"),
            "1\t2001:db8:1::1\n");
}

// Sessions to a peer whose MAC address is known: from a given local address or the selected
// one, on an Ethernet session to that MAC; the datagram they send reaches the peer's port.
TEST(UDPOverIPv6, SessionsWithAKnownMAC) {
  UDPBed bed;
  const auto sent = bed.sentBy([&](Internal in) {
    UDPSession& chosen = OpenUDPv6SessionWithMAC(in, *bed.mUDP, 7, 9000, kPeerIP, kNeighborMAC);
    EXPECT_EQ(chosen.getKey().localAddress, kHostIP.toIPAddress());
    UDPSession& given = OpenUDPv6SessionWithMAC(in, *bed.mUDP, 7, kLinkLocal, 9001, kNeighborLL, kNeighborMAC);
    EXPECT_EQ(given.getKey().localAddress, kLinkLocal.toIPAddress());
    EXPECT_THROW(OpenUDPv6SessionWithMAC(in, *bed.mUDP, 7, 9000, kPeerIP, kNeighborMAC), SessionAlreadyExists);
    Packet p = PacketOf(Pattern(5));
    chosen.push(in, p);
  });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), Bytes(kNeighborMAC.bytes().begin(), kNeighborMAC.bytes().end()));
  const Bytes packet = IPv6Of(sent[0]);
  EXPECT_EQ(packet[6], 17);
  EXPECT_EQ(Bytes(packet.begin() + 40, packet.begin() + 44), (Bytes{0, 7, 0x23, 0x28}));
  UDPSession& external = OpenUDPv6SessionWithMAC(External(), *bed.mUDP, 8, 9000, kPeerIP, kNeighborMAC);
  bed.run([&](Internal) { EXPECT_EQ(external.getKey().localPort, 8); });
}

// A length field 4 bytes beyond the datagram's bytes is dropped: the BadLength line every
// time, the validator's line for the first nine only.
TEST(UDPOverIPv6, ALengthFieldTooLongIsDropped) {
  UDPBed bed;
  LogCapture log(Logging::WARNING);
  bed.run([&](Internal in) {
    for (int i = 0; i < 11; ++i)
      bed.receiveIPv6(in, IPv6Packet(17, UDPBytes(4000, 7, Pattern(10), 8 + 10 + 4), 0, 0, 64, kPeerIP, kHostIP));
  });
  EXPECT_TRUE(bed.mUpper->mReceived.empty());
  int badLength = 0, validation = 0;
  for (const auto& text : log.texts()) {
    if (text == "UDP validation failed: BadLength. HeaderLength=8. PayloadLength=14. DecoderSize=18") ++badLength;
    if (text.rfind("Validation failed for UDPDecoder. Error code: 1 Decoder: ", 0) == 0) ++validation;
  }
  EXPECT_EQ(badLength, 11);
  EXPECT_EQ(validation, 9);
}
