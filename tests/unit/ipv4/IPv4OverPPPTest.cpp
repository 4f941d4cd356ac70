/*
 * Builds IPv4 over a PPP double instead of Ethernet and checks that unicast, broadcast and
 * multicast sessions and raw sends all leave through the double's IPv4 link session. PPPBed owns
 * the stack and creates each layer inside a scheduler dispatch, bottom to top, then tears them
 * down IPv4 first in one dispatch and the rest in a second. The test reads back the datagrams the
 * double recorded under each PPP protocol id.
 */
#include "StackTestBed.h"

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/PPP/IPv4OverPPP.h>
#include <Calverin/Stack/PPP/PPPProtocol.h>

#include <PPPDouble.h>

#include <gtest/gtest.h>

#include <optional>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

struct PPPBed {
  template <typename F>
  auto run(F&& f) {
    // Runs f on the scheduler and blocks on .get(), so the caller gets f's result, or its
    // exception, on the test thread.
    return mStack.getScheduler().do_dispatch(std::forward<F>(f)).get();
  }
  PPPBed() : mStack(ProtocolStackConfig()) {
    run([this](Internal in) {
      mL1 = L1Protocol::Create(in, mStack);
      mPPP = std::make_unique<PPPDouble>(in, mStack, *mL1, mL1.get());
      // Create is handed the PPP double as lower protocol; the test checks that the result is an
      // IPv4OverPPP.
      mIPv4 = IPv4Protocol::Create(in, *mPPP);
      mUpper = std::make_unique<RecordingLayer>(mStack, *mIPv4);
      mIPv4->registerProtocol(in, IPProtNum(253), *mUpper);
      // A default gateway address and an all-ones netmask.
      mIPv4->reconfigure(in, kLocalIP, IPv4Address(), IPv4Address(255, 255, 255, 255));
    });
  }
  ~PPPBed() {
    // IPv4 is reset in its own dispatch before the upper layer and the PPP double it sits between
    // are destroyed.
    run([this](Internal) { mIPv4.reset(); });
    run([this](Internal) {
      mUpper.reset();
      mPPP.reset();
    });
  }
  ProtocolStack mStack;
  std::shared_ptr<L1Protocol> mL1;
  std::unique_ptr<PPPDouble> mPPP;
  std::shared_ptr<IPv4Protocol> mIPv4;
  std::unique_ptr<RecordingLayer> mUpper;
};

}  // namespace

// Over PPP every session, broadcast and multicast included, sits on the link's one session,
// keeps its configuration and fragments to that session's size; resolution gives the peer's MAC.
TEST(IPv4OverPPP, EverythingGoesThroughTheLink) {
  PPPBed bed;
  bed.run([&](Internal in) {
    ASSERT_NE(dynamic_cast<IPv4OverPPP*>(bed.mIPv4.get()), nullptr);
    std::optional<MACAddress> resolved;
    // The callback has already run when the next line checks resolved, so resolution over PPP
    // finishes within this dispatch.
    bed.mIPv4->resolve(in, IPv4Address(203, 0, 113, 5), false,
                       [&](Internal, std::future<MACAddress> f) { resolved = f.get(); });
    EXPECT_EQ(resolved, PPPDouble::kConcentratorMAC);

    IPv4Session* unicast = nullptr;
    bed.mIPv4->openSession(in, IPProtNum(253), IPv4Address(203, 0, 113, 5), 0,
                           [&](Internal, std::future<IPv4Session&> f) { unicast = &f.get(); });
    ASSERT_NE(unicast, nullptr);
    IPv4Session* broadcast = nullptr;
    auto config = IPv4SessionConfig::Make(IPProtNum(253), IPv4Address(192, 0, 2, 1), IPv4Address(255, 255, 255, 255), 7);
    bed.mIPv4->openSession(in, config, [&](Internal, std::future<IPv4Session&> f) { broadcast = &f.get(); });
    ASSERT_NE(broadcast, nullptr);
    EXPECT_EQ(broadcast->getLocalAddress(), IPv4Address(192, 0, 2, 1));  // kept as given
    IPv4Session& group = bed.mIPv4->openMulticastSession(in, IPProtNum(253), IPv4Address(239, 1, 2, 3), 0);
    for (IPv4Session* s : {unicast, broadcast, &group}) {
      EXPECT_EQ(s->getLowerLayerSession(), bed.mPPP->mLinks.at(PPPProtocolId::IPv4).get());
      // Every session reports 1506 bytes, the bound each sent datagram is checked against below.
      EXPECT_EQ(s->getMaxDataLength(), 1514u - 8u);
    }
    Packet big = PacketOf(Pattern(3000));
    // The 3000 bytes fragment into three datagrams (for instance 1480 + 1480 + 40 with 20-byte
    // headers, each within 1506); together with the raw datagram that gives the four sends.
    unicast->push(in, big);
    Packet raw = PacketOf(Datagram(kLocalIP, IPv4Address(203, 0, 113, 5), 253, Pattern(10)));
    // The raw datagram is sent unchanged and is the last one recorded.
    bed.mIPv4->sendRaw(in, raw);
  });
  const auto& sent = bed.mPPP->mSent.at(PPPProtocolId::IPv4);
  ASSERT_EQ(sent.size(), 4u);  // three fragments and the raw datagram
  for (const auto& d : sent) EXPECT_LE(d.size(), 1506u);
  EXPECT_EQ(sent.back(), Datagram(kLocalIP, IPv4Address(203, 0, 113, 5), 253, Pattern(10)));
}
