/*
 * Drives the DHCPv4 client end to end on the stack thread through DHCPClientBed, with a manual
 * clock. Each test starts an acquisition and plays the server with crafted replies. It then
 * advances time to fire retransmissions and lease timers. It checks the sent messages, the IPv4
 * layer's configuration, the lease, the statistics and the outcomes. Bind brings a bed to BOUND
 * and clears its sent list, so later takeSent calls see only what follows.
 */
#include "DHCPClientBed.h"

#include <LogCapture.h>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;
using namespace std::chrono_literals;

namespace {

const IPv4Address kZero;
const IPv4Address kLimitedBroadcast(255, 255, 255, 255);

// Reads the IPv4 layer's flag directly; no Internal token is needed.
bool Promiscuous(DHCPClientBed& bed) { return bed.mIPv4->isPromiscuous(); }

// Runs the acquisition up to the bound state with a lease of `seconds`.
void Bind(DHCPClientBed& bed, Internal in, std::uint32_t seconds) {
  bed.perform(in);
  bed.offer(in, seconds);
  bed.ack(in, seconds);
  // An ASSERT inside a void helper returns only from Bind, not from the calling test. The
  // following takeSent drops the DISCOVER and REQUEST.
  ASSERT_TRUE(DHCP::IsFlagActive<DHCP::BOUND>(bed.mDHCP->getStateMachine()));
  bed.takeSent();
}

}  // namespace

TEST(DHCPClient, AcquisitionWithoutBroadcastFlag) {
  DHCPClientBed bed;
  bed.run([&](Internal in) {
    bed.perform(in);
    // Discovery clears the port's configuration and takes packets for any address.
    EXPECT_EQ(bed.mIPv4->getAddress(in), kZero);
    EXPECT_TRUE(Promiscuous(bed));
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    const SentDHCP& discover = sent[0];
    EXPECT_EQ(discover.destinationMAC, kBroadcastMAC);
    EXPECT_EQ(discover.source, kZero);
    EXPECT_EQ(discover.destination, kLimitedBroadcast);
    EXPECT_EQ(discover.sourcePort, 68);
    EXPECT_EQ(discover.destinationPort, 67);
    // 259 is the 8-byte UDP header plus the 251-byte default DISCOVER.
    EXPECT_EQ(discover.udpLength, 259);
    EXPECT_EQ(discover.flags(), 0);
    EXPECT_EQ(discover.xid(), bed.xid());
    // Parameter request list, then message type; the list is written in descending code order.
    EXPECT_EQ(discover.codes(), (std::vector<int>{55, 53}));

    // An offer of another transaction, then the real one to the offered address.
    bed.reply(in, 2, bed.xid() + 1, DHCPClientBed::kOffered, DHCPClientBed::kOffered.toIPAddress());
    // The wrong xid is ignored: no REQUEST follows.
    EXPECT_TRUE(bed.takeSent().empty());
    bed.mClock->advance(in, 2500ms);  // secs counts from the start of discovery
    // Drops the DISCOVER retransmissions at 1 s and 2 s.
    bed.takeSent();
    bed.offer(in);
    sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    const SentDHCP& request = sent[0];
    EXPECT_EQ(request.type(), 3);
    EXPECT_EQ(request.destinationMAC, kBroadcastMAC);
    EXPECT_EQ(request.destination, kLimitedBroadcast);
    // The REQUEST adds the server identifier (54) and the requested address (50).
    EXPECT_EQ(request.codes(), (std::vector<int>{55, 54, 53, 50}));
    EXPECT_EQ(request.option(50), Bytes({10, 0, 0, 50}));
    EXPECT_EQ(request.option(54), Bytes({10, 0, 0, 2}));
    EXPECT_EQ(request.xid(), bed.xid());
    // 2.5 s since discovery began, in whole seconds, is 2.
    EXPECT_EQ(request.secs(), 2);
    EXPECT_TRUE(Promiscuous(bed));

    bed.ack(in);
    EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"ok"});
    EXPECT_FALSE(Promiscuous(bed));
    EXPECT_EQ(bed.mIPv4->getAddress(in), DHCPClientBed::kOffered);
    // The gateway comes from the router option in LeaseOptions.
    EXPECT_EQ(bed.mIPv4->getGateway(in), IPv4Address(10, 0, 0, 254));
    const auto lease = bed.mDHCP->getLease(in);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->mServerAddress, kPeerIP);
    EXPECT_EQ(lease->mServerIdentifier, kZero);  // only an offer's lease keeps it
    EXPECT_EQ(lease->mServerMAC, kPeerMAC);      // resolved when binding
    EXPECT_EQ(lease->mNextServerAddress, kPeerIP);
    EXPECT_EQ(lease->mLeaseTime, 120);
    const auto stats = bed.mDHCP->getSnapshot();
    EXPECT_EQ(stats.mSent, 4);      // three DISCOVERs in 2.5 s and a REQUEST
    EXPECT_EQ(stats.mReceived, 3);  // the stray offer counts too
    EXPECT_GT(stats.mRequestTime, 0);
    // The ACK time is the received datagram's time, kReceiveTime, not the manual clock's time.
    EXPECT_EQ(stats.mAckTime, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  StackTestBed::kReceiveTime.time_since_epoch()).count());
    // Retransmission tasks of the ended exchanges find another state and do nothing.
    bed.mClock->advance(in, 10s);
    EXPECT_TRUE(bed.takeSent().empty());
  });
}

// With the broadcast flag set, replies can go to the limited broadcast address, so the port stays
// out of promiscuous mode.
TEST(DHCPClient, BroadcastFlagAndTwoWaiters) {
  DHCPClientBed bed;
  bed.mDHCP->mBroadcastEnabled = true;
  bed.run([&](Internal in) {
    bed.perform(in);
    bed.perform(in);  // joins: one exchange
    EXPECT_FALSE(Promiscuous(bed));
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags(), 0x8000);
    bed.reply(in, 2, bed.xid(), DHCPClientBed::kOffered, kLimitedBroadcast.toIPAddress());
    sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags(), 0x8000);
    bed.reply(in, 5, bed.xid(), DHCPClientBed::kOffered, kLimitedBroadcast.toIPAddress());
    // The single ACK completes both waiters' callbacks, one "ok" each.
    EXPECT_EQ(bed.mOutcomes, (std::vector<std::string>{"ok", "ok"}));
  });
}

TEST(DHCPClient, RunningOutOfRetransmissions) {
  struct Case {
    const char* name;
    std::uint8_t policy;
    int retries;
    bool offer;
    std::vector<std::int64_t> waitsMs;  // between sends, then until the failure
    std::string outcome;
  };
  // Policy 0 waits a fixed 1 s, so 5 retries give 5 gaps between sends plus 1 s until the failure.
  // Policy 1 doubles the wait: 3 retries give 1, 2 and 4 s gaps, then 8 s until the failure.
  const std::vector<Case> cases = {
      {"no server", 0, 5, false, {1000, 1000, 1000, 1000, 1000, 1000}, "DHCPTimeout No DHCPoffer received"},
      {"no acknowledgement", 0, 5, true, {1000, 1000, 1000, 1000, 1000, 1000}, "DHCPTimeout No DHCPack received"},
      {"exponential", 1, 3, false, {1000, 2000, 4000, 8000}, "DHCPTimeout No DHCPoffer received"},
  };
  for (const Case& c : cases) {
    DHCPClientBed bed;
    bed.mDHCP->mRetransmissionPolicy = c.policy;
    bed.mDHCP->mMaximumDiscoverRetries = c.retries;
    bed.run([&](Internal in) {
      bed.perform(in);
      if (c.offer) bed.offer(in);
      bed.takeSent();
      // The retransmitted message is a REQUEST (3) once an offer was taken, otherwise a DISCOVER
      // (1).
      const std::uint8_t type = c.offer ? 3 : 1;
      std::vector<std::int64_t> waits;
      std::int64_t waited = 0;
      // Steps of 10 ms, capped at 30 s. waited restarts at each send, and the wait until the
      // outcome appears is appended last.
      for (int step = 0; step < 3000 && bed.mOutcomes.empty(); ++step) {
        bed.mClock->advance(in, 10ms);
        waited += 10;
        for (const SentDHCP& s : bed.takeSent()) {
          EXPECT_EQ(s.type(), type) << c.name;
          waits.push_back(waited);
          waited = 0;
        }
        if (!bed.mOutcomes.empty()) waits.push_back(waited);
      }
      ASSERT_EQ(waits.size(), c.waitsMs.size()) << c.name;
      for (std::size_t i = 0; i < waits.size(); ++i) {
        // Randomised by up to 10 %.
        const double tolerance = c.policy ? 0.1 * c.waitsMs[i] + 10 : 10;
        EXPECT_NEAR(waits[i], c.waitsMs[i], tolerance) << c.name << " wait " << i;
      }
      EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{c.outcome}) << c.name;
      // Ending the acquisition also leaves promiscuous mode.
      EXPECT_FALSE(Promiscuous(bed)) << c.name;
    });
  }
}

// Never a first DISCOVER: the acquisition still ends, at once.
TEST(DHCPClient, RefusedFirstDiscoverEndsTheAcquisition) {
  DHCPClientBed bed;
  bed.mDHCP->mMaximumDiscoverRetries = -1;
  bed.run([&](Internal in) {
    bed.perform(in);
    EXPECT_TRUE(bed.takeSent().empty());
    EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"DHCPTimeout No DHCPoffer received"});
    // No exchange is left pending after the immediate failure.
    EXPECT_FALSE(bed.mDHCP->isAcquisitionPending(in));
  });
}

TEST(DHCPClient, LeaseTimers) {
  {
    DHCPClientBed bed;
    bed.run([&](Internal in) {
      Bind(bed, in, 86400);
      // For an 86400 s lease these are half of the 32400 s from 43200 s (half the lease) to 75600
      // s (seven eighths), and half of the remaining 10800 s.
      EXPECT_EQ(bed.mDHCP->getRenewInterval(), 16200000ms);
      EXPECT_EQ(bed.mDHCP->getRebindInterval(), 5400000ms);
    });
  }
  DHCPClientBed bed;
  bed.run([&](Internal in) {
    Bind(bed, in, 20);
    // Advances in 100 ms steps. Returns the time from this call to the first send and what was
    // sent, or limit and nothing if no send happens in time.
    const auto waitFor = [&](std::chrono::milliseconds limit) {
      for (std::chrono::milliseconds t(0); t < limit; t += 100ms) {
        bed.mClock->advance(in, 100ms);
        auto sent = bed.takeSent();
        if (!sent.empty()) return std::make_pair(t + 100ms, sent);
      }
      return std::make_pair(limit, std::vector<SentDHCP>());
    };
    // RENEW at T1, unicast to the server's MAC, from and with the leased address.
    auto [at, sent] = waitFor(20s);
    // Half of the 20 s lease.
    EXPECT_EQ(at, 10s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destinationMAC, kPeerMAC);
    EXPECT_EQ(sent[0].destination, kPeerIP);
    EXPECT_EQ(sent[0].source, DHCPClientBed::kOffered);
    EXPECT_EQ(sent[0].ciaddr(), DHCPClientBed::kOffered);
    EXPECT_EQ(sent[0].flags(), 0);
    EXPECT_EQ(sent[0].codes(), (std::vector<int>{55, 54, 53, 50}));
    // Kept to show below that the REBIND retransmission does not move it.
    const std::int64_t requestTime = bed.mDHCP->getSnapshot().mRequestTime;
    // No answer: REBIND, broadcast, at T2 (7.5 s later), then again 60 s later.
    std::tie(at, sent) = waitFor(20s);
    EXPECT_EQ(at, 7500ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destinationMAC, kBroadcastMAC);
    EXPECT_EQ(sent[0].destination, kLimitedBroadcast);
    EXPECT_EQ(sent[0].ciaddr(), DHCPClientBed::kOffered);
    std::tie(at, sent) = waitFor(70s);
    // 60 s, although half of the 2.5 s left of the lease would be far shorter.
    EXPECT_EQ(at, 60s);
    EXPECT_EQ(bed.mDHCP->getSnapshot().mRequestTime, requestTime);
    // Acknowledged while rebinding: bound again, nobody told, next RENEW at the new T1.
    bed.ack(in, 20);
    EXPECT_TRUE(DHCP::IsFlagActive<DHCP::BOUND>(bed.mDHCP->getStateMachine()));
    EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"ok"});
    std::tie(at, sent) = waitFor(20s);
    EXPECT_EQ(at, 10s);
    EXPECT_EQ(sent.size(), 1u);
  });
}

TEST(DHCPClient, NakWhileRenewingStartsOver) {
  DHCPClientBed bed;
  bed.run([&](Internal in) {
    Bind(bed, in, 20);
    bed.mClock->advance(in, 10s);
    ASSERT_EQ(bed.takeSent().size(), 1u);
    LogCapture log;
    // NAK (6) with a zero yiaddr. In the log the NAK is event<5> and the new acquisition event<0>.
    bed.reply(in, 6, bed.xid(), kZero, DHCPClientBed::kOffered.toIPAddress());
    EXPECT_TRUE(log.contains(" exits DHCP::RENEWING (triggered by DHCP::event<5>)"));
    EXPECT_TRUE(log.contains(" enters DHCP::SELECTING (triggered by DHCP::event<0>)"));
    EXPECT_EQ(bed.mIPv4->getAddress(in), kZero);
    const auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // A new DISCOVER; option 54 and option 50 stay because the makers keep them in the shared
    // option set.
    EXPECT_EQ(sent[0].type(), 1);
    EXPECT_EQ(sent[0].xid(), bed.xid());
    EXPECT_EQ(sent[0].codes(), (std::vector<int>{55, 54, 53, 50}));
    EXPECT_TRUE(bed.mDHCP->getLease(in));  // the last ACK stays readable
  });
}

// A refused REQUEST discovers again within the same acquisition, and only the new round's
// retransmissions go on; a server that refuses every REQUEST ends the acquisition after as
// many refusals as the REQUEST has attempts (1 + 5 retries).
TEST(DHCPClient, NakWhileRequestingDiscoversAgain) {
  DHCPClientBed bed;
  bed.run([&](Internal in) {
    bed.perform(in);
    bed.takeSent();
    bed.offer(in);
    // Takes the REQUEST that follows the offer.
    ASSERT_EQ(bed.takeSent().size(), 1u);  // the REQUEST, retransmitted at 1 s
    LogCapture log;
    bed.reply(in, 6, bed.xid(), kZero, kLimitedBroadcast.toIPAddress());
    EXPECT_TRUE(log.contains(" exits DHCP::REQUESTING (triggered by DHCP::event<5>)"));
    EXPECT_TRUE(log.contains(" enters DHCP::SELECTING (triggered by DHCP::event<0>)"));
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), 1);
    EXPECT_EQ(sent[0].xid(), bed.xid());
    // Offered again at 0.5 s: the new REQUEST repeats at 1.5 s, the refused one's never at 1 s.
    bed.mClock->advance(in, 500ms);
    bed.offer(in);
    ASSERT_EQ(bed.takeSent().size(), 1u);
    // 1.6 s in total: the new REQUEST's retransmission at 1.5 s is due, and the refused REQUEST's
    // at 1 s produces nothing.
    bed.mClock->advance(in, 1100ms);
    sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), 3);
    bed.ack(in);
    EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"ok"});
    EXPECT_FALSE(Promiscuous(bed));
  });
}

TEST(DHCPClient, ServerRefusingEveryRequestEndsTheAcquisition) {
  DHCPClientBed bed;
  bed.run([&](Internal in) {
    bed.perform(in);
    int discovers = 0, requests = 0;
    // Each round sends an offer, which gets a REQUEST, then a NAK, which gets a new DISCOVER. The
    // round cap stops the loop once the outcome appears.
    for (int round = 0; round < 10 && bed.mOutcomes.empty(); ++round) {
      bed.offer(in);
      bed.reply(in, 6, bed.xid(), kZero, kLimitedBroadcast.toIPAddress());
      for (const SentDHCP& s : bed.takeSent()) (s.type() == 1 ? discovers : requests) += 1;
    }
    // Six REQUESTs are one attempt plus five retries. Six DISCOVERs are the first one plus the
    // five rediscoveries; the sixth NAK ends the acquisition without another DISCOVER.
    EXPECT_EQ(requests, 6);
    EXPECT_EQ(discovers, 6);
    EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"DHCPTimeout No DHCPack received"});
    EXPECT_TRUE(DHCP::IsFlagActive<DHCP::INIT>(bed.mDHCP->getStateMachine()));
    EXPECT_FALSE(Promiscuous(bed));
    // No retransmission task left over sends anything.
    bed.mClock->advance(in, 120s);
    EXPECT_TRUE(bed.takeSent().empty());
  });
}

TEST(DHCPClient, Release) {
  DHCPClientBed bed;
  bed.run([&](Internal in) {
    Bind(bed, in, 120);
    bed.mDHCP->release(in);
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // RELEASE goes to the server's MAC with the broadcast flag, secs 0 and the leased ciaddr.
    EXPECT_EQ(sent[0].type(), 7);
    EXPECT_EQ(sent[0].destinationMAC, kPeerMAC);
    EXPECT_EQ(sent[0].flags(), 0x8000);
    EXPECT_EQ(sent[0].secs(), 0);
    EXPECT_EQ(sent[0].ciaddr(), DHCPClientBed::kOffered);
    EXPECT_EQ(sent[0].codes(), (std::vector<int>{54, 53}));
    EXPECT_EQ(bed.mIPv4->getAddress(in), kZero);
    EXPECT_FALSE(bed.mDHCP->getLease(in));
    LogCapture log(Logging::INFO);
    // In INIT a second release is ignored and logged at INFO as event<6>.
    bed.mDHCP->release(in);
    EXPECT_TRUE(bed.takeSent().empty());
    EXPECT_TRUE(log.contains(" did not expect DHCP::event<6> in its current state INIT (0)"));
    // The lease timers left over find INIT.
    bed.mClock->advance(in, 200s);
    EXPECT_TRUE(bed.takeSent().empty());
  });
}

// A lease from a renewal has no server MAC of its own: the release resolves it first.
TEST(DHCPClient, ReleaseAfterRenewal) {
  DHCPClientBed bed;
  bed.run([&](Internal in) {
    Bind(bed, in, 20);
    bed.mClock->advance(in, 10s);
    // RENEW at T1, then the ACK of the renewal replaces the lease.
    bed.ack(in, 20);
    EXPECT_EQ(bed.mDHCP->getLease(in)->mServerMAC, MACAddress());
    bed.takeSent();
    bed.mDHCP->release(in);
    const auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), 7);
    // The peer's MAC was learned in the bed's constructor, so the release reaches it.
    EXPECT_EQ(sent[0].destinationMAC, kPeerMAC);
    EXPECT_EQ(sent[0].source, DHCPClientBed::kOffered);
    EXPECT_EQ(bed.mIPv4->getAddress(in), kZero);
  });
}
