/*
 * Tests the DHCPv6 client protocol against the client bed. Each test runs on the stack thread,
 * plays the server by injecting Advertise and Reply messages, and moves the manual clock to drive
 * the client's timers. It then checks the messages on the wire, the state-machine flag, the leased
 * addresses on the IPv6 layer, the counters, and the outcomes of the callbacks. Covered are
 * Solicit timeouts, Request, Renew and Release retransmission, T1 and T2 timing, checks that
 * reject messages, duplicate-address outcomes, and several callers joining one acquisition.
 */
#include "DHCPv6ClientBed.h"

#include <Calverin/Stack/NeighborCache.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;
using namespace std::chrono_literals;

namespace {

using Bed = DHCPv6ClientBed;
// The multicast destination every client message is sent to until a server gives a unicast
// address. kDuid is the client identifier expected for this bed's port. kSolicitIA is the IA_NA
// body sent before any lease is held, and it is also repeated in the Request.
const IPv6Address kAllServers = IPv6Address::FromString("ff02::1:2");
const MACAddress kAllServersMAC({0x33, 0x33, 0x00, 0x01, 0x00, 0x02});
const Bytes kDuid = {0x00, 0x01, 0x00, 0x01, 0xfb, 0xc4, 0x40, 0x0c, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kSolicitIA = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// True while the client's state machine has State's flag set.
template <typename State>
bool In(Bed& bed) {
  return DHCPv6::IsFlagActive<State>(bed.mDHCP->getStateMachine());
}

// Collects the addresses the IPv6 layer holds as DHCP-assigned, so a test can see a lease being
// installed or removed.
std::vector<IPv6Address> DHCPAddresses(Bed& bed, Internal in) {
  std::vector<IPv6Address> found;
  for (const auto& a : bed.mIPv6->getDHCPAddresses(in)) found.push_back(a.mAddress);
  return found;
}

// The fixed policy: waits of the initial timeout, then of the maximum, without jitter.
void FixedTimers(Bed& bed, DHCPv6MessageTimers& timers, std::uint32_t retries, std::chrono::seconds initial,
                 std::chrono::seconds maximum) {
  // Policy 0 turns off back-off and jitter. A maximum duration of 0 sets no time limit, so only
  // the retry count ends the exchange.
  bed.mDHCP->mRetransmissionPolicy = 0;
  timers.setInitialTimeout(initial);
  timers.setMaxTimeout(maximum);
  timers.setMaxRetries(retries);
  timers.setMaxDuration(0s);
}

}  // namespace

// With 2 retries, an initial 1 s and a 3 s maximum, Solicits go out at 0, 1 and 4 s. The wait
// after the last one ends at 7 s with a timeout.
TEST(DHCPv6Client, SolicitOnTheWireAndItsRetransmissionsUntilTimeout) {
  Bed bed;
  bed.run([&](Internal in) {
    FixedTimers(bed, bed.mDHCP->mSolicit, 2, 1s, 3s);
    bed.perform(in);
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    const SentDHCPv6& solicit = sent[0];
    EXPECT_EQ(solicit.destinationMAC, kAllServersMAC);
    EXPECT_EQ(solicit.source, kLinkLocal);
    EXPECT_EQ(solicit.destination, kAllServers);
    EXPECT_EQ(solicit.sourcePort, 546);
    EXPECT_EQ(solicit.destinationPort, 547);
    // Type 1 followed by a zero first transaction-id byte, since the id fits in 16 bits as the
    // next checks require.
    EXPECT_EQ(Bytes(solicit.message.begin(), solicit.message.begin() + 2), (Bytes{1, 0}));
    EXPECT_EQ(solicit.transactionId(), bed.transactionId());
    EXPECT_LE(bed.transactionId(), 0xffffu);
    // Option 8 is present in the Solicit; the Request test below expects it to be absent.
    EXPECT_EQ(solicit.codes(), (std::vector<int>{8, 6, 3, 1}));
    EXPECT_EQ(solicit.option(8), (Bytes{0, 0}));
    EXPECT_EQ(solicit.option(6), (Bytes{0, 0x17, 0, 0x18}));
    EXPECT_EQ(solicit.option(3), kSolicitIA);
    EXPECT_EQ(solicit.option(1), kDuid);
    EXPECT_TRUE(In<DHCPv6::SELECTING>(bed));

    // 1 s, then the 3 s maximum; the check after the last retransmission fails.
    bed.mClock->advance(in, 999ms);
    EXPECT_TRUE(bed.takeSent().empty());
    // The first retransmission comes exactly at 1000 ms, not 1 ms earlier.
    bed.mClock->advance(in, 1ms);
    EXPECT_EQ(bed.takeSent().size(), 1u);
    bed.mClock->advance(in, 2999ms);
    EXPECT_TRUE(bed.takeSent().empty());
    bed.mClock->advance(in, 1ms);
    EXPECT_EQ(bed.takeSent().size(), 1u);
    EXPECT_TRUE(bed.mOutcomes.empty());
    // At 7 s no retries are left, so the client gives up instead of sending a fourth Solicit.
    bed.mClock->advance(in, 3s);
    EXPECT_TRUE(bed.takeSent().empty());
    EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"DHCPv6Timeout No DHCPAdvertise received"});
    EXPECT_FALSE(bed.mDHCP->isAcquisitionPending(in));
    const auto stats = bed.mDHCP->getSnapshot();
    // The three Solicits are counted; nothing was received, so the other timestamps stay zero.
    EXPECT_EQ(stats.mSent, 3);
    EXPECT_GT(stats.mSolicitTime, 0);
    EXPECT_EQ(stats.mReceived + stats.mAdvertiseTime + stats.mRequestTime + stats.mReplyTime, 0);
    // The machine stays where it ran out, and nothing more is sent.
    EXPECT_TRUE(In<DHCPv6::SELECTING>(bed));
    // No timer is left running after the timeout.
    bed.mClock->advance(in, 60s);
    EXPECT_TRUE(bed.takeSent().empty());
  });
}

// Runs a default Solicit, Advertise, Request, Reply exchange. The completion is held back 1 s
// after binding to give duplicate-address detection time.
TEST(DHCPv6Client, AcquisitionCompletesAfterTheDetectionWait) {
  Bed bed;
  bed.run([&](Internal in) {
    bed.perform(in);
    bed.takeSent();
    bed.advertise(in);
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    const SentDHCPv6& request = sent[0];
    EXPECT_EQ(request.type(), 3);
    EXPECT_EQ(request.destination, kAllServers);
    EXPECT_EQ(request.transactionId(), bed.transactionId());
    // The Request carries the server identifier from the Advertise but no elapsed-time option.
    EXPECT_EQ(request.codes(), (std::vector<int>{6, 3, 2, 1}));  // no elapsed time
    EXPECT_EQ(request.option(3), kSolicitIA);
    EXPECT_EQ(request.option(2), Bed::kServerDuid);
    EXPECT_TRUE(In<DHCPv6::REQUESTING>(bed));

    bed.reply(in);
    EXPECT_TRUE(In<DHCPv6::BOUND>(bed));
    // The Reply installs the leased address on the IPv6 layer right away; only the callback waits.
    EXPECT_EQ(DHCPAddresses(bed, in), std::vector<IPv6Address>{Bed::kLeased});
    EXPECT_EQ(bed.mDHCP->getLeasedAddress(), Bed::kLeased);
    EXPECT_EQ(bed.mDHCP->getT1(), 60);
    EXPECT_EQ(bed.mDHCP->getT2(), 105);
    // Answered one RetransTime later, once detection had its time.
    bed.mClock->advance(in, 999ms);
    EXPECT_TRUE(bed.mOutcomes.empty());
    // Exactly 1000 ms after the Reply the completion fires, and not a millisecond earlier.
    bed.mClock->advance(in, 1ms);
    EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"ok"});
    const auto stats = bed.mDHCP->getSnapshot();
    // One Solicit and one Request sent, the Advertise and the Reply received.
    EXPECT_EQ(stats.mSent, 2);
    EXPECT_EQ(stats.mReceived, 2);
    EXPECT_LE(stats.mSolicitTime, stats.mRequestTime);
    // Received messages are stamped with the bed's fixed receive time, which is why the Advertise
    // and Reply stamps are equal.
    EXPECT_EQ(stats.mAdvertiseTime, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        IPv6TestBed::kReceiveTime.time_since_epoch()).count());
    EXPECT_EQ(stats.mReplyTime, stats.mAdvertiseTime);
    // The Request is not retransmitted once bound.
    bed.mClock->advance(in, 5s);
    EXPECT_TRUE(bed.takeSent().empty());
  });
}

// With T1 and T2 left at 0, they are derived from the preferred lifetime: 1001 / 2 gives 500, and
// 1001 × 0.875 = 875.875 gives 875.
TEST(DHCPv6Client, LeaseTimesFromThePreferredLifetimeWhenTheServerLeavesThemOpen) {
  Bed bed;
  bed.run([&](Internal in) {
    bed.perform(in);
    bed.advertise(in);
    bed.reply(in, 0, 0, 1001, 2000);
    EXPECT_EQ(bed.mDHCP->getT1(), 500);
    EXPECT_EQ(bed.mDHCP->getT2(), 875);
    const auto addresses = bed.mIPv6->getDHCPAddresses(in);
    ASSERT_EQ(addresses.size(), 1u);
  });
}

// Ignored, yet counted in Rx and stamped.
TEST(DHCPv6Client, MessagesThatFailTheChecks) {
  struct Case {
    const char* name;
    std::uint8_t type;
    int transactionDelta;
    bool serverId, clientId, otherClient;
    Bytes more;
  };
  // A status option with a non-zero code and a short text, and one with a zero code and no text.
  const Bytes failure = Bed::Option(13, {0, 2, 'n', 'o'});
  const Bytes success = Bed::Option(13, {0, 0});
  const Case advertises[] = {
      {"status not success", 2, 0, true, true, false, failure},
      {"another client", 2, 0, true, true, true, {}},
      {"another transaction", 2, 1, true, true, false, {}},
      {"no server id", 2, 0, false, true, false, {}},
      {"no client id", 2, 0, true, false, false, {}},
  };
  // A new bed for each case, so counters and states do not carry over between cases.
  for (const Case& c : advertises) {
    Bed bed;
    bed.run([&](Internal in) {
      bed.perform(in);
      bed.takeSent();
      Bytes options;
      if (c.serverId) options = Bed::Option(2, Bed::kServerDuid);
      if (c.clientId) {
        Bytes duid = bed.mDHCP->getClientDuid().bytes();
        // Flipping the last bit gives an identifier that is not this client's.
        if (c.otherClient) duid.back() ^= 1;
        const Bytes client = Bed::Option(1, duid);
        options.insert(options.end(), client.begin(), client.end());
      }
      options.insert(options.end(), c.more.begin(), c.more.end());
      bed.receive(in, c.type, bed.transactionId() + c.transactionDelta, options);
      EXPECT_TRUE(bed.takeSent().empty()) << c.name;
      EXPECT_TRUE(In<DHCPv6::SELECTING>(bed)) << c.name;
      // Even the rejected Advertise is counted and stamped, yet the client stays in SELECTING and
      // sends no Request.
      EXPECT_EQ(bed.mDHCP->getSnapshot().mReceived, 1) << c.name;
      EXPECT_GT(bed.mDHCP->getSnapshot().mAdvertiseTime, 0) << c.name;
    });
  }
  // Replies in REQUESTING without IA_NA, with an IA_NA without address, or with a status
  // that is not success (also beside an address).
  const Bytes address = Bed::IAAddress(Bed::kLeased, 120, 120);
  // Four Replies to reject: no IA_NA, an IA_NA with no address, one holding only a status, and an
  // address with a failing status next to it.
  const Bytes replies[] = {Bytes{}, Bed::IANA(60, 105, {}), Bed::IANA(60, 105, Bed::Option(13, {0, 0})),
                           Concat({Bed::IANA(60, 105, address), failure})};
  for (const Bytes& more : replies) {
    Bed bed;
    bed.run([&](Internal in) {
      bed.perform(in);
      bed.advertise(in);
      bed.receive(in, 7, bed.transactionId(), bed.answerOptions(more));
      EXPECT_TRUE(In<DHCPv6::REQUESTING>(bed));
      EXPECT_TRUE(DHCPAddresses(bed, in).empty());
      EXPECT_EQ(bed.mDHCP->getSnapshot().mReceived, 2);
      EXPECT_GT(bed.mDHCP->getSnapshot().mReplyTime, 0);
      // A status of success is taken.
      bed.reply(in, 60, 105, 120, 120, success);
      EXPECT_TRUE(In<DHCPv6::BOUND>(bed));
    });
  }
}

// A second Advertise in REQUESTING is refused by the state machine (logged as an error), but its
// server identifier still replaces the first one. The next retransmitted Request shows this.
TEST(DHCPv6Client, ASecondAdvertiseRenamesTheServerAndIsRefusedByTheMachine) {
  Bed bed;
  LogCapture log(Logging::ERROR);
  bed.run([&](Internal in) {
    FixedTimers(bed, bed.mDHCP->mRequest, 5, 1s, 1s);
    bed.perform(in);
    bed.advertise(in);
    bed.takeSent();
    // Differs from the bed's server identifier only in the last byte.
    const Bytes other = {0, 3, 0, 1, 2, 0, 0, 0, 0, 0x0c};
    Bytes options = Bed::Option(2, other);
    const Bytes client = Bed::Option(1, bed.mDHCP->getClientDuid().bytes());
    options.insert(options.end(), client.begin(), client.end());
    bed.receive(in, 2, bed.transactionId(), options);
    EXPECT_TRUE(In<DHCPv6::REQUESTING>(bed));
    EXPECT_TRUE(bed.takeSent().empty());
    // With a fixed 1 s Request timer, the retransmission at 1 s shows which server the client now
    // names.
    bed.mClock->advance(in, 1s);
    const auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].option(2), other);
  });
  // Checked after run so that everything logged on the stack thread is in the capture.
  EXPECT_TRUE(log.contains(" did not expect DHCPv6::event<1> in its current state REQUESTING (2)"));
}

// After binding, Renews go out at T1 and are retransmitted with back-off until T2 ends renewing.
// The client is then in REBINDING and sends no further Renews.
TEST(DHCPv6Client, RenewAtT1UntilT2ThenNothing) {
  Bed bed;
  bed.run([&](Internal in) {
    bed.bind(in);
    const Bytes iana = Bed::IANA(60, 105, Bed::IAAddress(Bed::kLeased, 120, 120));
    const Bytes body(iana.begin() + 4, iana.end());
    EXPECT_EQ(bed.mDHCP->getIdentityAssociation(), body);
    const auto before = bed.mDHCP->getSnapshot();
    // Renews at 60, 70 and 90 s (exponential from 10 s, randomised by at most 10 %).
    std::vector<std::chrono::milliseconds> at;
    // Sampling in 100 ms steps places each Renew within 100 ms.
    for (int ms = 0; ms < 200000; ms += 100) {
      bed.mClock->advance(in, 100ms);
      for (const SentDHCPv6& s : bed.takeSent()) {
        EXPECT_EQ(s.type(), 5);
        EXPECT_EQ(s.destination, kAllServers);
        EXPECT_EQ(s.transactionId(), bed.transactionId());
        EXPECT_EQ(s.codes(), (std::vector<int>{6, 3, 2, 1}));
        EXPECT_EQ(s.option(3), body);
        EXPECT_EQ(s.option(2), Bed::kServerDuid);
        at.push_back(std::chrono::milliseconds(ms + 100));
      }
    }
    ASSERT_EQ(at.size(), 3u);
    // T1 is 60 s from the Reply, and bind already advanced 1 s, so the first Renew comes at 59 s.
    EXPECT_EQ(at[0], 59000ms);  // T1 after the Reply (the bed then waited 1 s)
    EXPECT_NEAR(static_cast<double>((at[1] - at[0]).count()), 10000, 1100);
    EXPECT_NEAR(static_cast<double>((at[2] - at[1]).count()), 20000, 2100);
    // The next wait, about 40 s, would end after T2 at 105 s, so only three Renews are sent.
    EXPECT_TRUE(In<DHCPv6::REBINDING>(bed));
    const auto after = bed.mDHCP->getSnapshot();
    EXPECT_EQ(after.mSent, before.mSent + 3);
    // Renews leave the Solicit and Request stamps alone.
    EXPECT_EQ(after.mSolicitTime, before.mSolicitTime);
    EXPECT_EQ(after.mRequestTime, before.mRequestTime);
    // A Reply binds again from REBINDING.
    bed.reply(in, 30, 50);
    EXPECT_TRUE(In<DHCPv6::BOUND>(bed));
    EXPECT_EQ(bed.mDHCP->getT1(), 30);
  });
}

// A stack thread held up past T2 runs the steps due meanwhile late, in due order: the T1 or
// retransmission step that comes due before T2 but runs after it sends no Renew.
TEST(DHCPv6Client, NoRenewAfterT2WhenItsStepRunsLate) {
  // Each case advances on time, then holds the stack thread up with advanceLate and counts the
  // Renews. In the bind's terms T1 is at 59 s, the Renews at about 69 and 89 s, and T2 at 104 s.
  struct Case {
    const char* name;
    std::chrono::seconds onTime;  // advanced as due, from the bind (T1 60 s, T2 105 s)
    std::chrono::seconds late;    // then held up for this long
    std::size_t renews;           // Renews sent in all
  };
  // Case one: 30 + 90 = 120 s runs every step after T2, so no Renew. Case two: 80 s sends two, and
  // the third, due at about 89 s, runs at 120 s. Case three: 80 + 24 = 104 s is exactly T2.
  const Case cases[] = {
      {"held up from before T1 to after T2", 30s, 90s, 0},
      {"held up from between the Renews to after T2", 80s, 40s, 2},
      {"held up to T2's very time", 80s, 24s, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed;
    bed.run([&](Internal in) {
      bed.bind(in);
      bed.takeSent();
      bed.mClock->advance(in, c.onTime);
      std::size_t renews = bed.takeSent().size();
      // The steps that were due during the hold-up run now, in order, with the clock already past
      // T2.
      bed.mClock->advanceLate(in, c.late);
      renews += bed.takeSent().size();
      EXPECT_EQ(renews, c.renews);
      EXPECT_TRUE(In<DHCPv6::REBINDING>(bed));
      // Nothing further is sent once rebinding has begun.
      bed.mClock->advance(in, 200s);
      EXPECT_TRUE(bed.takeSent().empty());
    });
  }
}

// A Reply to a Renew that carries a server unicast address makes the next Renew go straight to
// that server, and a new acquisition goes back to multicast.
TEST(DHCPv6Client, RenewReplyBindsAgainAndUnicastOptionRedirectsTheNextRenew) {
  const IPv6Address server = kNeighborLL;
  Bed bed;
  bed.run([&](Internal in) {
    bed.bind(in);
    // A reachable neighbour entry lets the unicast Renew go out at once, with no neighbour
    // solicitation first.
    bed.mIPv6->getNeighborCache(in).createIncomplete(server).setReacheable(std::chrono::hours(1), kNeighborMAC);
    bed.mClock->advance(in, 60s);
    ASSERT_EQ(bed.takeSent().size(), 1u);
    EXPECT_TRUE(In<DHCPv6::RENEWING>(bed));
    // The answer to the Renew names the server's unicast address.
    bed.reply(in, 60, 105, 120, 120, Bed::Option(12, Bytes(server.bytes().begin(), server.bytes().end())));
    EXPECT_TRUE(In<DHCPv6::BOUND>(bed));
    EXPECT_EQ(bed.mDHCP->getServerAddress(), server);
    // T1 from the new Reply, 60 s later.
    bed.mClock->advance(in, 60s);
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), 5);
    EXPECT_EQ(sent[0].destination, server);
    EXPECT_EQ(sent[0].destinationMAC, kNeighborMAC);
    // A new acquisition goes back to multicast.
    bed.perform(in);
    EXPECT_EQ(bed.mDHCP->getServerAddress(), kAllServers);
  });
}

// Release does nothing before a lease exists. Once bound it sends Release and retransmits with
// back-off. The address is removed only when the server answers.
TEST(DHCPv6Client, ReleaseWaitsForTheAnswerAndRemovesTheAddress) {
  Bed bed;
  bed.run([&](Internal in) {
    // Not bound: nothing.
    bed.mDHCP->release(in);
    bed.mDHCP->release_on_destroy(in);
    EXPECT_TRUE(bed.takeSent().empty());
    bed.bind(in);
    const Bytes body = bed.mDHCP->getIdentityAssociation();
    bed.mDHCP->release(in);
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), 8);
    EXPECT_EQ(sent[0].destination, kAllServers);
    EXPECT_EQ(sent[0].codes(), (std::vector<int>{6, 3, 2, 1}));
    EXPECT_EQ(sent[0].option(3), body);
    EXPECT_TRUE(In<DHCPv6::RELEASING>(bed));
    // Unanswered: waits of about 1, 2, 4, 8 and 16 s, no cap, then silence.
    std::vector<int> seconds;
    // One-second steps show each retransmission within one second of its send time.
    for (int s = 1; s <= 100; ++s) {
      bed.mClock->advance(in, 1s);
      if (!bed.takeSent().empty()) seconds.push_back(s);
    }
    ASSERT_EQ(seconds.size(), 5u);
    // Cumulative send times for doubling waits from 1 s: 1, 3, 7, 15, 31. The tolerance of 1 s
    // plus 10 % covers the one-second sampling and the jitter.
    const int nominal[] = {1, 3, 7, 15, 31};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(seconds[i], nominal[i], 1 + nominal[i] / 10) << i;
    // After the last retransmission the address remains, because no answer has come yet.
    EXPECT_EQ(DHCPAddresses(bed, in), std::vector<IPv6Address>{Bed::kLeased});
    // The server's answer removes the address.
    bed.receive(in, 7, bed.transactionId(), bed.answerOptions());
    EXPECT_TRUE(In<DHCPv6::INIT>(bed));
    EXPECT_TRUE(DHCPAddresses(bed, in).empty());
  });
}

TEST(DHCPv6Client, FixedPolicyRepeatsTheReleaseEverySecond) {
  Bed bed;
  bed.run([&](Internal in) {
    // Fixed policy without jitter: the Release is repeated every second.
    bed.mDHCP->mRetransmissionPolicy = 0;
    bed.bind(in);
    bed.mDHCP->release(in);
    bed.takeSent();
    for (int s = 1; s <= 5; ++s) {
      bed.mClock->advance(in, 1s);
      EXPECT_EQ(bed.takeSent().size(), 1u) << s;
    }
    // After five retransmissions the retries run out and nothing more is sent.
    bed.mClock->advance(in, 10s);
    EXPECT_TRUE(bed.takeSent().empty());
  });
}

TEST(DHCPv6Client, ReleaseOnDestroySendsOnceAndForgets) {
  Bed bed;
  bed.run([&](Internal in) {
    bed.bind(in);
    // Sends one Release and returns the machine to INIT at once, with no retransmission.
    bed.mDHCP->release_on_destroy(in);
    const auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), 8);
    EXPECT_TRUE(In<DHCPv6::INIT>(bed));
    bed.mClock->advance(in, 60s);
    EXPECT_TRUE(bed.takeSent().empty());
    // The address stays: nobody waits for the server.
    EXPECT_EQ(DHCPAddresses(bed, in), std::vector<IPv6Address>{Bed::kLeased});
  });
}

// Three Performs share one acquisition and one Solicit. A callback that throws is caught and
// logged, and the other callbacks still get their outcome.
TEST(DHCPv6Client, CallbacksJoinOneAcquisitionAndAThrowingOneDoesNotStopTheOthers) {
  Bed bed;
  LogCapture log(Logging::ERROR);
  bed.run([&](Internal in) {
    bed.perform(in);
    // Throws from inside the completion; it adds no outcome, so only two entries appear.
    bed.mDHCP->perform_with_callback(in, [](Internal, std::future<void>) { throw std::runtime_error("boom"); });
    bed.perform(in);
    EXPECT_EQ(bed.takeSent().size(), 1u);  // one Solicit for the three
    bed.advertise(in);
    bed.reply(in);
    bed.mClock->advance(in, 1s);
    EXPECT_EQ(bed.mOutcomes, (std::vector<std::string>{"ok", "ok"}));
  });
  EXPECT_TRUE(log.contains("Caught exception from DHCPv6 callback: boom"));
}

// A Perform after the Advertise restarts from SELECTING, and the first Perform's future is left
// broken.
TEST(DHCPv6Client, ASecondPerformRestartsAndBreaksTheFirstFuture) {
  Bed bed;
  bed.run([&](Internal in) {
    std::future<void> first = bed.mDHCP->perform(in);
    bed.advertise(in);
    std::future<void> second = bed.mDHCP->perform(in);
    EXPECT_TRUE(In<DHCPv6::SELECTING>(bed));
    // The first future's promise was dropped without a value, so get() throws future_error.
    EXPECT_THROW(first.get(), std::future_error);
    bed.advertise(in);
    bed.reply(in);
    bed.mClock->advance(in, 1s);
    EXPECT_NO_THROW(second.get());
  });
}

// The Reply binds, and a detection result that is already failed ends the acquisition at once with
// that error. The state machine stays BOUND.
TEST(DHCPv6Client, DuplicateAddressFailsTheAcquisitionAndStaysBound) {
  Bed bed;
  bed.run([&](Internal in) {
    bed.perform(in);
    bed.advertise(in);
    bed.reply(in);
    // Detection reports the address in use before the scheduled wait looks.
    std::promise<void> detection;
    // The future is ready with its exception before it is handed over, so the failure is seen
    // right away.
    detection.set_exception(std::make_exception_ptr(IPv6Protocol::DuplicateAddressDetected(Bed::kLeased)));
    bed.mDHCP->waitForDuplicateAddressDetection(in, detection.get_future().share());
    ASSERT_EQ(bed.mOutcomes.size(), 1u);
    EXPECT_EQ(bed.mOutcomes[0], "DuplicateAddressDetected " + Bed::kLeased.toString());
    bed.mClock->advance(in, 1s);
    // The scheduled wait after 1 s adds no second outcome.
    EXPECT_EQ(bed.mOutcomes.size(), 1u);
    EXPECT_TRUE(In<DHCPv6::BOUND>(bed));
  });
}

// Detection that has not finished yet is logged as an error, but the acquisition is still reported
// as successful.
TEST(DHCPv6Client, UnfinishedDetectionIsLoggedAndCountsAsSuccess) {
  Bed bed;
  LogCapture log(Logging::ERROR);
  bed.run([&](Internal in) {
    bed.perform(in);
    std::promise<void> pending;
    bed.mDHCP->waitForDuplicateAddressDetection(in, pending.get_future().share());
    EXPECT_EQ(bed.mOutcomes, std::vector<std::string>{"ok"});
    // The promise is fulfilled before it goes out of scope, after the outcome has been checked.
    pending.set_value();
  });
  EXPECT_TRUE(log.contains("DAD has not finished after timeout!"));
}

// Perform and release can be called from outside the stack thread with External(), and their
// effect is visible once the stack runs.
TEST(DHCPv6Client, PerformFromAnotherThread) {
  Bed bed;
  // Called from the test thread before any run, so the request is queued for the stack thread to
  // carry out.
  std::future<void> result = bed.mDHCP->perform(External());
  bed.run([&](Internal in) {
    EXPECT_TRUE(In<DHCPv6::SELECTING>(bed));
    bed.advertise(in);
    bed.reply(in);
    bed.mClock->advance(in, 1s);
  });
  EXPECT_NO_THROW(result.get());
  // The release is queued in the same way; the next run shows the client in RELEASING.
  bed.mDHCP->release(External());
  bed.run([&](Internal) { EXPECT_TRUE(In<DHCPv6::RELEASING>(bed)); });
}
