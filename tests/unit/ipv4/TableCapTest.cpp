#include "StackTestBed.h"

#include <Calverin/Stack/ARPHeader.h>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

constexpr std::uint8_t kTestProtocol = 253;
constexpr unsigned kFlood = 10000;

MACAddress SpoofedMAC(unsigned i) {
  return MACAddress({0x02, 0x10, std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i), 0x01});
}
// Never the port's own address.
IPv4Address SpoofedIP(unsigned i) { return IPv4Address(10, std::uint8_t(100 + (i >> 8)), 0, std::uint8_t(i)); }
IPv4Address FarIP(unsigned i) { return IPv4Address(172, 16, std::uint8_t(i >> 8), std::uint8_t(i)); }

struct FloodBed : StackTestBed {
  FloodBed() {
    run([this](Internal in) {
      mUpper = std::make_unique<RecordingLayer>(mStack, *mIPv4);
      mIPv4->registerProtocol(in, IPProtNum(kTestProtocol), *mUpper);
      mIPv4->reconfigure(in, kLocalIP, kGatewayIP, IPv4Address(255, 255, 0, 0));
    });
  }
  ~FloodBed() {
    run([this](Internal) { mIPv4.reset(); });
    run([this](Internal) { mUpper.reset(); });
  }
  std::unique_ptr<RecordingLayer> mUpper;
};

}  // namespace

// ARP requests for our address from ever new senders: the Ethernet sessions and the cache
// stay bounded, every request is still answered and the newest senders are remembered.
TEST(TableCaps, ARPFloodFromSpoofedSenders) {
  FloodBed bed;
  bed.run([&](Internal in) {
    for (unsigned i = 0; i < kFlood; ++i) {
      const ARPHeader h = MakeARPRequest(SpoofedMAC(i), SpoofedIP(i), kLocalIP);
      bed.receive(in, Frame(kBroadcastMAC, SpoofedMAC(i), 0x0806, Bytes(h.bytes(), h.bytes() + sizeof h)));
    }
  });
  bed.run([&](Internal in) {
    EXPECT_LE(bed.mEthernet->getSessionCount(in), EthernetProtocol::MaxSessions);
    EXPECT_LE(bed.mARP->getCache().size(), ARPCache::MaxEntries);
    EXPECT_EQ(bed.mARP->resolve_quickly(in, SpoofedIP(kFlood - 1), UseARPCache::Yes), SpoofedMAC(kFlood - 1));
    EXPECT_EQ(bed.mARP->mRequestsReceived, kFlood);
  });
  EXPECT_EQ(bed.sent().size(), kFlood);
}

// Datagrams from ever new sources: passive sessions stay bounded and the longest idle go
// first, while a session opened locally and a peer that keeps talking survive.
TEST(TableCaps, IPv4FloodFromSpoofedSources) {
  FloodBed bed;
  IPv4Session* opened = nullptr;
  bed.run([&](Internal in) {
    opened = &bed.mIPv4->openSessionWithMAC(
        in, IPv4SessionConfig::Make(IPProtNum(kTestProtocol), kLocalIP, kGatewayIP, 0), kGatewayMAC);
    for (unsigned i = 0; i < kFlood; ++i) {
      bed.receiveIPv4(in, Datagram(FarIP(i), kLocalIP, kTestProtocol, Pattern(4)), SpoofedMAC(i));
      if (i % 100 == 0) bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, kTestProtocol, Pattern(4)));
    }
  });
  bed.run([](Internal) {});  // deferred releases
  bed.run([&](Internal in) {
    EXPECT_LE(bed.mIPv4->getSessionCount(in), IPv4Protocol::MaxPassiveSessions + 1);
    EXPECT_LE(bed.mEthernet->getSessionCount(in), EthernetProtocol::MaxSessions + 1);
    EXPECT_EQ(bed.mIPv4->findSession(in, IPv4SessionKey{kGatewayIP, kLocalIP, IPProtNum(kTestProtocol), 0, {}}),
              opened);
    EXPECT_NE(bed.mIPv4->findSession(in, IPv4SessionKey{kPeerIP, kLocalIP, IPProtNum(kTestProtocol), 0, {}}),
              nullptr);
  });
  EXPECT_EQ(bed.run([&](Internal) { return bed.mUpper->mReceived.size(); }), kFlood + kFlood / 100);
}

// First fragments that never complete, from many sources: the buffers in reassembly stay
// bounded over the layer, and a datagram in fragments from a real peer still arrives whole.
TEST(TableCaps, ReassemblyFloodIsBounded) {
  FloodBed bed;
  bed.run([&](Internal in) {
    for (unsigned i = 0; i < 500; ++i)
      for (std::uint16_t id = 0; id < 5; ++id)
        bed.receiveIPv4(in, Datagram(FarIP(i), kLocalIP, kTestProtocol, Pattern(64), id, 0x2000));
    EXPECT_LE(bed.mIPv4->getReassemblyCount(), IPv4Protocol::MaxReassemblies);
    const Bytes whole = Datagram(kPeerIP, kLocalIP, kTestProtocol, Pattern(3000), 0x999);
    std::vector<std::vector<unsigned char>> fragments;
    FragmentIPv4Packet(whole, 1500, fragments);
    for (const auto& f : fragments) bed.receiveIPv4(in, Bytes(f.begin(), f.end()));
    ASSERT_FALSE(bed.mUpper->mReceived.empty());
    EXPECT_EQ(bed.mUpper->mReceived.back().payload, Pattern(3000));
  });
}

// UDP datagrams to a served port from ever new source ports: the sessions stay bounded.
TEST(TableCaps, UDPFloodToAServedPort) {
  FloodBed bed;
  auto served = std::make_shared<RecordingLayer>(bed.mStack, *bed.mUDP);
  bed.run([&](Internal in) {
    bed.mUDP->registerProtocol(in, 68, *served);
    bed.add<UDPProtocol>(served, 68);
    for (unsigned i = 0; i < kFlood; ++i)
      bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, UDP(static_cast<std::uint16_t>(1024 + i), 68, Pattern(4))));
  });
  bed.run([](Internal) {});
  bed.run([&](Internal in) { EXPECT_LE(bed.mUDP->getSessionCount(in), UDPProtocol::MaxPassiveSessions); });
  EXPECT_EQ(served->mReceived.size(), kFlood);
}
