/*
 * Exercises the ARP layer's resolution and answering. Broadcast, multicast, own and invalid
 * addresses are answered without a request. resolveAtOnce returns only what needs no wire.
 * Unanswered next hops are retried and then time out, at the configured interval and at the
 * default. Off-subnet destinations go through the gateway, and replies answer every waiter and are
 * cached only when awaited. The port answers requests only for its own address. Gratuitous request
 * and reply go out through IPv4Resolutor, with tshark as an optional external check. Malformed
 * messages are counted in full but logged at most nine times per error code.
 */
#include "ARPTestSupport.h"

#include "../link/PcapTestFile.h"

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv4Resolutor.h>

#include <boost/optional/optional_io.hpp>

#include <LogCapture.h>
#include <WaitFor.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

// Addresses answered without a request on the wire, whatever the subnet.
TEST(ARPResolution, ImmediateAnswers) {
  StackTestBed bed;
  struct Case {
    // A case with neither mac nor error needs the wire, so its outcome is not checked.
    IPv4Address address;
    std::optional<MACAddress> mac;
    std::string error;
  } cases[] = {
      {IPv4Address(255, 255, 255, 255), kBroadcastMAC, ""},
      {IPv4Address(239, 255, 255, 250), MACAddress({0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa}), ""},
      {IPv4Address(224, 129, 2, 3), MACAddress({0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}), ""},
      {kLocalIP, kLocalMAC, ""},
      {IPv4Address(0, 0, 0, 0), std::nullopt, "InvalidDestination"},
      {IPv4Address(127, 0, 0, 1), std::nullopt, ""},  // off the subnet: the gateway is asked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.toString());
    auto outcome = std::make_shared<ARPOutcome>();
    bed.run([&](Internal in) { bed.mARP->resolve(in, c.address, UseARPCache::Yes, Recorder(outcome)); });
    // Answers that need no request reach the callback inside run, so they are already recorded
    // here.
    if (c.mac || !c.error.empty()) {
      EXPECT_EQ(outcome->calls, 1);
      EXPECT_EQ(outcome->value, c.mac);
      EXPECT_EQ(outcome->error, c.error);
    }
  }
  // Only the off-subnet destination went to the wire, as a request for the gateway.
  EXPECT_EQ(RequestTargets(bed.sent()), std::vector<IPv4Address>{kGatewayIP});
}

// What resolve hands over at once, resolveAtOnce answers: the same address, or none where
// resolve asks the wire or fails, and nothing is sent for it.
TEST(ARPResolution, AtOnceAnswersWhatNeedsNoRequest) {
  StackTestBed bed;
  // Nobody waits for kPeerIP yet, so this reply is not cached, and kPeerIP below yields none.
  bed.run([&](Internal in) { bed.receive(in, ReplyFrom(kPeerMAC, kPeerIP)); });  // unasked: not learned
  struct Case {
    IPv4Address address;
    UseARPCache cache;
    boost::optional<MACAddress> mac;
  } cases[] = {
      {IPv4Address(255, 255, 255, 255), UseARPCache::Yes, kBroadcastMAC},
      {IPv4Address(224, 129, 2, 3), UseARPCache::No, MACAddress({0x01, 0x00, 0x5e, 0x01, 0x02, 0x03})},
      {kLocalIP, UseARPCache::Yes, kLocalMAC},
      {IPv4Address(0, 0, 0, 0), UseARPCache::Yes, boost::none},
      {IPv4Address(127, 0, 0, 1), UseARPCache::Yes, boost::none},  // off the subnet: the gateway's
      {kPeerIP, UseARPCache::Yes, boost::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.toString());
    // resolveAtOnce returns boost::optional; multicast maps even with the cache bypassed.
    bed.run([&](Internal in) { EXPECT_EQ(bed.mARP->resolveAtOnce(in, c.address, c.cache), c.mac); });
  }
  EXPECT_TRUE(RequestTargets(bed.sent()).empty());

  bed.run([&](Internal in) {
    // With a waiter present the reply is cached, so the cache answers kPeerIP and bypassing it
    // gives none.
    bed.mARP->resolve(in, kPeerIP, UseARPCache::Yes, [](Internal, std::future<MACAddress>) {});
    bed.receive(in, ReplyFrom(kPeerMAC, kPeerIP));
    EXPECT_EQ(bed.mARP->resolveAtOnce(in, kPeerIP, UseARPCache::Yes), kPeerMAC);
    EXPECT_EQ(bed.mARP->resolveAtOnce(in, kPeerIP, UseARPCache::No), boost::none);
  });
}

// A next hop that nobody has: the configured number of requests, one interval apart, an
// INFO line for each, then ARPTimeout for every waiter, in the order they asked.
TEST(ARPResolution, UnansweredRequestsTimeOut) {
  // INFO level is needed to see the line logged for each request.
  Testing::LogCapture log(Logging::INFO);
  const auto interval = std::chrono::milliseconds(30);
  StackTestBed bed(true, interval);
  const IPv4Address nobody(10, 0, 0, 77);
  auto first = std::make_shared<ARPOutcome>();
  auto second = std::make_shared<ARPOutcome>();
  std::vector<int> order;
  const auto started = std::chrono::steady_clock::now();
  bed.run([&](Internal in) {
    // Each waiter wraps a Recorder and also notes its place in the order of callbacks.
    bed.mARP->resolve(in, nobody, UseARPCache::Yes, [&, r = Recorder(first)](Internal i, std::future<MACAddress> f) {
      order.push_back(1);
      r(i, std::move(f));
    });
    bed.mARP->resolve(in, nobody, UseARPCache::Yes, [&, r = Recorder(second)](Internal i, std::future<MACAddress> f) {
      order.push_back(2);
      r(i, std::move(f));
    });
  });
  // Calls are read on the stack thread, where the callbacks write them.
  ASSERT_TRUE(WaitFor([&] { return bed.run([&](Internal) { return first->calls + second->calls; }) == 2; }));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Ten requests at 30 ms each take at least 300 ms.
  EXPECT_GE(elapsed, 10 * interval);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  for (const auto& o : {first, second}) {
    EXPECT_EQ(o->error, "ARPTimeout");
    EXPECT_EQ(o->argument, "10.0.0.77");
  }
  // One series for both waiters.
  EXPECT_EQ(RequestTargets(bed.sent()), std::vector<IPv4Address>(10, nobody));
  for (int n = 1; n <= 10; ++n) EXPECT_TRUE(log.contains("ARP  10.0.0.77 " + std::to_string(n) + "/10")) << n;
  EXPECT_FALSE(log.containsSubstring("11/10"));
  EXPECT_FALSE(bed.mARP->isPending(nobody));
}

// The defaults: requests one second apart and the timeout ten seconds after the first.
TEST(ARPResolution, DefaultTimingTakesTenSeconds) {
  StackTestBed bed;
  auto outcome = std::make_shared<ARPOutcome>();
  const auto started = std::chrono::steady_clock::now();
  bed.run([&](Internal in) { bed.mARP->resolve(in, IPv4Address(10, 0, 0, 99), UseARPCache::Yes, Recorder(outcome)); });
  ASSERT_TRUE(WaitFor([&] { return bed.run([&](Internal) { return outcome->calls; }) == 1; }, std::chrono::seconds(15)));
  // 9900 ms allows 100 ms of slack below the ten seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9900));
  EXPECT_EQ(outcome->error, "ARPTimeout");
  EXPECT_EQ(RequestTargets(bed.sent()).size(), 10u);
}

// Off-subnet destinations resolve the gateway; without one they are invalid.
TEST(ARPResolution, NextHopIsTheGatewayOffSubnet) {
  StackTestBed bed;
  auto viaGateway = std::make_shared<ARPOutcome>();
  auto onLink = std::make_shared<ARPOutcome>();
  bed.run([&](Internal in) {
    bed.mARP->resolve(in, IPv4Address(10, 1, 0, 9), UseARPCache::Yes, Recorder(viaGateway));
    bed.mARP->resolve(in, IPv4Address(10, 0, 0, 9), UseARPCache::Yes, Recorder(onLink));
  });
  EXPECT_EQ(RequestTargets(bed.sent()), (std::vector<IPv4Address>{kGatewayIP, IPv4Address(10, 0, 0, 9)}));
  // The gateway's reply answers only the waiter routed through it; the on-link waiter stays
  // pending.
  bed.run([&](Internal in) { bed.receive(in, ReplyFrom(kGatewayMAC, kGatewayIP)); });
  EXPECT_EQ(viaGateway->value, kGatewayMAC);
  EXPECT_EQ(onLink->calls, 0);

  Testing::LogCapture log(Logging::WARNING);
  auto noGateway = std::make_shared<ARPOutcome>();
  bed.run([&](Internal in) {
    // With an empty gateway, an off-subnet destination has no next hop.
    bed.mIPv4->reconfigure(in, kLocalIP, IPv4Address(), kNetmask);
    bed.mARP->resolve(in, IPv4Address(192, 0, 2, 1), UseARPCache::Yes, Recorder(noGateway));
  });
  EXPECT_EQ(noGateway->error, "InvalidDestination");
  EXPECT_EQ(noGateway->argument, "0.0.0.0");
  EXPECT_TRUE(log.containsSubstring("ARPProtocol:"));
  EXPECT_TRUE(log.containsSubstring(": throw InvalidDestination(0.0.0.0)"));
}

// A response answers all waiters of its sender, even when one of them throws, and is
// learned; a response nobody waits for is not.
TEST(ARPResolution, ResponsesAnswerWaitersAndAreLearned) {
  Testing::LogCapture log(Logging::ERROR);
  StackTestBed bed;
  auto later = std::make_shared<ARPOutcome>();
  bed.run([&](Internal in) {
    // This waiter throws; the error is logged and the next waiter is still answered.
    bed.mARP->resolve(in, kPeerIP, UseARPCache::Yes,
                      [](Internal, std::future<MACAddress>) { throw std::runtime_error("boom"); });
    bed.mARP->resolve(in, kPeerIP, UseARPCache::Yes, Recorder(later));
    bed.receive(in, ReplyFrom(kPeerMAC, kPeerIP));
    bed.receive(in, ReplyFrom(MACAddress({2, 0, 0, 0, 0, 0x33}), IPv4Address(10, 0, 0, 33)));
  });
  EXPECT_EQ(later->value, kPeerMAC);
  EXPECT_TRUE(log.contains("Caught exception from ARP callback: boom"));
  bed.run([&](Internal in) {
    EXPECT_EQ(bed.mARP->getCache().size(), 1u);
    EXPECT_EQ(bed.mARP->resolve_quickly(in, kPeerIP, UseARPCache::Yes), kPeerMAC);
    EXPECT_EQ(bed.mARP->resolve_quickly(in, kPeerIP, UseARPCache::No), boost::none);
    // Two replies arrived, but only the awaited one is counted.
    EXPECT_EQ(bed.mARP->mResponsesReceived, 1u);
  });
  // Answered from the cache now: no new request.
  bed.clearSent();
  auto cached = std::make_shared<ARPOutcome>();
  // Served from the cache, so the callback runs inside run and nothing is sent.
  bed.run([&](Internal in) { bed.mARP->resolve(in, kPeerIP, UseARPCache::Yes, Recorder(cached)); });
  EXPECT_EQ(cached->value, kPeerMAC);
  EXPECT_TRUE(bed.sent().empty());
}

// The port answers requests for its own address (and learns the requester), and nothing else.
TEST(ARPAnswers, OnlyForTheOwnAddress) {
  Testing::LogCapture log(Logging::ERROR);
  StackTestBed bed;
  const MACAddress asker({0x02, 0, 0, 0, 0, 0x44});
  struct Case {
    const char* name;
    IPv4Address sender;
    IPv4Address target;
    bool answered;
  } cases[] = {
      {"for us", IPv4Address(10, 0, 0, 44), kLocalIP, true},
      {"for another host", IPv4Address(10, 0, 0, 44), IPv4Address(10, 0, 0, 45), false},
      {"gratuitous from another host", IPv4Address(10, 0, 0, 44), IPv4Address(10, 0, 0, 44), false},
      {"claiming our own address", kLocalIP, kLocalIP, false},
      {"probe from 0.0.0.0", IPv4Address(), kLocalIP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed.clearSent();
    bed.run([&](Internal in) {
      bed.receive(in, Frame(kBroadcastMAC, asker, 0x0806, ARPBytes(MakeARPRequest(asker, c.sender, c.target))));
    });
    const auto sent = bed.sent();
    if (!c.answered) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // The reply is unicast to the asker, with the request's sender address as its target.
    EXPECT_EQ(sent[0], Frame(asker, kLocalMAC, 0x0806, ARPBytes(MakeARPReply(kLocalMAC, kLocalIP, asker, c.sender))));
  }
  EXPECT_TRUE(log.contains("ARPProtocol: invalid IP for arp cache: 0.0.0.0"));
  bed.run([&](Internal in) {
    // The only entry is the requester 10.0.0.44.
    EXPECT_EQ(bed.mARP->getCache().size(), 1u);
    EXPECT_EQ(bed.mARP->resolve_quickly(in, IPv4Address(10, 0, 0, 44), UseARPCache::Yes), asker);
    // Refused requests leave no Ethernet session behind.
    EXPECT_EQ(bed.mEthernet->getSessionCount(in), 1u);
  });
}

// Gratuitous messages as a dissector reads them, sent through the resolutor from another thread.
TEST(ARPGratuitous, RequestAndReplyOnTheWire) {
  StackTestBed bed;
  {
    // The resolutor is called from the test thread, not inside run.
    IPv4Resolutor resolutor(bed.mStack);
    resolutor.sendGratuitousARPRequest();
    resolutor.sendGratuitousARPReply();
  }
  const auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], Frame(kBroadcastMAC, kLocalMAC, 0x0806, ARPBytes(MakeGratuitousARPRequest(kLocalMAC, kLocalIP))));
  EXPECT_EQ(sent[1], Frame(kBroadcastMAC, kLocalMAC, 0x0806, ARPBytes(MakeGratuitousARPReply(kLocalMAC, kLocalIP))));
  // The wire bytes are checked above; the dissector comparison runs only where tshark exists.
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  PcapTestFile file("gratuitous-arp");
  for (const auto& f : sent) file.add(f);
  const std::string out = RunTShark(file.write(),
                                    "-T fields -E separator=, -e eth.dst -e arp.opcode -e arp.src.hw_mac "
                                    "-e arp.src.proto_ipv4 -e arp.dst.hw_mac -e arp.dst.proto_ipv4 -e arp.isgratuitous");
  // Opcode 1 then 2, both from the port's MAC and address; the request's target MAC is zero, the
  // reply's is the port's own, and both are marked gratuitous.
  EXPECT_EQ(out,
            "ff:ff:ff:ff:ff:ff,1,02:00:00:00:00:0a,10.0.0.1,00:00:00:00:00:00,10.0.0.1,1\n"
            "ff:ff:ff:ff:ff:ff,2,02:00:00:00:00:0a,10.0.0.1,02:00:00:00:00:0a,10.0.0.1,1\n");
}

// The resolutor answers on the stack thread after returning; bypassing the cache asks again.
TEST(ARPGratuitous, ResolutorResolvesAsynchronously) {
  StackTestBed bed;
  IPv4Resolutor resolutor(bed.mStack);
  std::promise<MACAddress> broadcast;
  // true lets the cache answer; the broadcast address needs no cache either way.
  resolutor.resolve(IPv4Address(255, 255, 255, 255), true,
                    [&](std::future<MACAddress> f) { broadcast.set_value(f.get()); });
  // Blocks until the callback, run on the stack thread, fulfils the promise.
  EXPECT_EQ(broadcast.get_future().get(), kBroadcastMAC);

  bed.run([&](Internal in) { bed.learn(in, kPeerIP, kPeerMAC); });
  std::promise<MACAddress> fresh;
  // false bypasses the learned entry, so a request goes out even though kPeerIP is cached.
  resolutor.resolve(kPeerIP, false, [&](std::future<MACAddress> f) { fresh.set_value(f.get()); });
  ASSERT_TRUE(WaitFor([&] { return RequestTargets(bed.sent()).size() == 1; }));
  bed.run([&](Internal in) { bed.receive(in, ReplyFrom(kPeerMAC, kPeerIP)); });
  EXPECT_EQ(fresh.get_future().get(), kPeerMAC);
}

TEST(ARPGratuitous, ResolutorNeedsAnARPLayer) {
  // A stack without an ARP layer cannot back a resolutor.
  ProtocolStack stack{ProtocolStackConfig()};
  EXPECT_THROW(IPv4Resolutor{stack}, ProtocolStack::ProtocolNotRegistered);
}

// Invalid messages: each code logs its first nine failures only; all are counted and the
// Ethernet session they opened is closed again.
TEST(ARPAnswers, ValidationFailuresAreLoggedNineTimesPerCode) {
  Testing::LogCapture log(Logging::WARNING);
  StackTestBed bed;
  const MACAddress asker({0x02, 0, 0, 0, 0, 0x55});
  Bytes badHardwareLength = ARPBytes(MakeARPRequest(asker, kPeerIP, kLocalIP));
  // Byte 4 of an ARP header is the hardware address length.
  badHardwareLength[4] = 8;
  Bytes badOperation = ARPBytes(MakeARPRequest(asker, kPeerIP, kLocalIP));
  // Byte 7 is the low byte of the operation code.
  badOperation[7] = 9;
  bed.run([&](Internal in) {
    for (int i = 0; i < 12; ++i) bed.receive(in, Frame(kBroadcastMAC, asker, 0x0806, badHardwareLength));
    bed.receive(in, Frame(kBroadcastMAC, asker, 0x0806, badOperation));
    // Ten zero bytes are shorter than an ARP header.
    bed.receive(in, Frame(kBroadcastMAC, asker, 0x0806, Bytes(10, 0)));
    EXPECT_EQ(bed.mEthernet->getSessionCount(in), 0u);
    // All 12 failures are counted, though only nine are logged.
    EXPECT_EQ(bed.mARP->getFailureCount(ARPErrorCode::BadHardwareLength), 12u);
    EXPECT_EQ(bed.mARP->getValidCount(), 0u);
  });
  std::size_t hardware = 0, operation = 0, tooShort = 0;
  for (const auto& t : log.texts()) {
    // rfind with position 0 matches only at the start, so it tests for a prefix.
    hardware += t.rfind("Validation failed for ARPDecoder. Error code: 1 Decoder: ", 0) == 0;
    operation += t.rfind("Validation failed for ARPDecoder. Error code: 3 Decoder: ", 0) == 0;
    // The decoder dump shows the ten zero bytes as twenty hex digits.
    tooShort += t == "Validation failed for ARPDecoder. Error code: 5 Decoder: 00000000000000000000";
  }
  EXPECT_EQ(hardware, 9u);
  EXPECT_EQ(operation, 1u);
  EXPECT_EQ(tooShort, 1u);
  EXPECT_TRUE(bed.sent().empty());
}
