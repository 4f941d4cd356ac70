// What a port's stack spends on the messages that every host on a link hears: router and
// neighbour advertisements to all nodes, router solicitations of other hosts, and multicast
// listener queries, reports and dones.
#include "../mld/MLDTestBed.h"
#include "NDMessages.h"

#include <AllocationCount.h>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

const IPv6Address kRouter = IP6("fe80::1");
const MACAddress kRouterMAC({0x02, 0, 0, 0, 0, 0x01});
const IPv6Address kOtherHost = IP6("fe80::77");
const MACAddress kOtherHostMAC({0x02, 0, 0, 0, 0, 0x77});

Bytes InFrame(const Bytes& packet, const MACAddress& from, const IPv6Address& to) {
  const MACAddress group = MulticastMAC(to);
  Bytes f(group.bytes().begin(), group.bytes().end());
  f.insert(f.end(), from.bytes().begin(), from.bytes().end());
  f.push_back(0x86);
  f.push_back(0xdd);
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

Bytes MLDFrame(std::uint8_t type, const Bytes& body, const IPv6Address& from, const MACAddress& mac,
               const IPv6Address& to) {
  const Bytes message = ICMPv6Message(type, body, from, to);
  return InFrame(IPv6Packet(0, Concat({kRouterAlertHeader, message}), 0, 0, 1, from, to), mac, to);
}

struct Message {
  const char* name;
  Bytes frame;
};

}  // namespace

// From a sender that the port has no session with, each goes up on the Ethernet layer's one
// shared session: after the first of its kind, repeating it allocates nothing and leaves no
// session behind, and the layers above still take it (the router is learned, the queries
// counted).
TEST(GroupMessageCost, MessagesEveryHostHearsAllocateNothingOnceSeen) {
  MLDTestBed bed;
  const std::vector<Message> messages = {
      {"router advertisement",
       InFrame(NDMessage(134, RouterAdvertisementBody(1800, LinkLayerOption(1, kRouterMAC)), kRouter, kAllNodes).bytes,
               kRouterMAC, kAllNodes)},
      {"unsolicited neighbour advertisement",
       InFrame(NDMessage(136, NeighborBody(0x20, kOtherHost, LinkLayerOption(2, kOtherHostMAC)), kOtherHost, kAllNodes)
                   .bytes,
               kOtherHostMAC, kAllNodes)},
      {"router solicitation", InFrame(NDMessage(133, Bytes(4, 0), kOtherHost, kAllRouters).bytes, kOtherHostMAC,
                                      kAllRouters)},
      {"MLDv2 general query", MLDFrame(130, Version2QueryBody(IPv6Address()), kQuerier, kNeighborMAC, kAllNodes)},
      {"MLDv1 general query", MLDFrame(130, Version1Body(1000, IPv6Address()), kQuerier, kNeighborMAC, kAllNodes)},
      {"MLDv1 report of another host", MLDFrame(131, Version1Body(0, kGroup), kOtherHost, kOtherHostMAC, kGroup)},
      {"MLDv1 done of another host", MLDFrame(132, Version1Body(0, kGroup), kOtherHost, kOtherHostMAC, kAllRouters)},
      {"MLDv2 report of another host",
       MLDFrame(143, Bytes(4, 0), kOtherHost, kOtherHostMAC, kAllMLDv2Routers)},
  };
  constexpr int kRepeats = 20;
  for (const Message& m : messages) {
    SCOPED_TRACE(m.name);
    bed.run([&](Internal in) {
      bed.receive(in, m.frame);  // what the first one sets up (a router entry, a query's state)
      const ReceivedBytes data(m.frame.data(), m.frame.size(), IPv6TestBed::kReceiveTime);
      EXPECT_EQ(AllocationsOf([&] {
                  for (int n = 0; n < kRepeats; ++n) bed.mEthernet->mPopFunction(in, *bed.mL1, data);
                }),
                0u);
      EXPECT_EQ(bed.mEthernet->getSessionCount(in), 0u);
    });
  }
  const auto routers = bed.run([&](Internal in) { return bed.mIPv6->getRouters(in); });
  EXPECT_EQ(routers, std::vector<IPv6Address>{kRouter});
  const MLDProtocolStats stats = bed.stats();
  EXPECT_EQ(stats.rxMLDv2Queries, 1u + kRepeats);
  EXPECT_EQ(stats.rxMLDv1Queries, 1u + kRepeats);
  EXPECT_EQ(stats.rxMLDv1Reports, 1u + kRepeats);
  EXPECT_EQ(stats.rxMLDv1Done, 1u + kRepeats);
  EXPECT_EQ(stats.rxMLDv2Reports, 1u + kRepeats);
}

// What the port must answer still goes out through a session towards the asker: an echo
// request to all nodes from a sender without a session is answered to its MAC.
TEST(GroupMessageCost, AnEchoRequestToAllNodesIsStillAnsweredToItsSender) {
  MLDTestBed bed;
  const Bytes request = {0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'};
  bed.run([&](Internal in) {
    bed.receive(in, InFrame(NDMessage(128, request, kOtherHost, kAllNodes).bytes, kOtherHostMAC, kAllNodes));
  });
  const std::vector<Bytes> replies = bed.sentICMPv6(129);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(MACAddress({replies[0][0], replies[0][1], replies[0][2], replies[0][3], replies[0][4], replies[0][5]}),
            kOtherHostMAC);
}
