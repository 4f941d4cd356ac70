/*
 * Tests the IPv4 receive path over Ethernet and the sessions it opens: header validation and the
 * destination filter, logging of failures with a cap and a rate limit, promiscuous mode, passive
 * sessions shaped by the received header, the protocol registry with broadcast and multicast
 * sessions, and the choice of next hop for raw sends. ReceiveBed adds a RecordingLayer on protocol
 * 253 to a StackTestBed without UDP. Frames are injected through receiveIPv4 inside run, so they
 * enter the Ethernet layer on the scheduler. Results are read back from the recording layer, the
 * IPv4 layer's counters, captured log lines and the frames the bed recorded.
 */
#include "StackTestBed.h"

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

// The protocol number every test datagram carries, except the one case that tests an unregistered
// protocol.
constexpr std::uint8_t kTestProtocol = 253;

// A bed with a recording layer on protocol 253.
struct ReceiveBed : StackTestBed {
  // false leaves out UDP, so the recording layer is the only protocol registered above IPv4.
  ReceiveBed() : StackTestBed(false) {
    run([this](Internal in) {
      mUpper = std::make_unique<RecordingLayer>(mStack, *mIPv4);
      mIPv4->registerProtocol(in, IPProtNum(kTestProtocol), *mUpper);
    });
  }
  ~ReceiveBed() {
    run([this](Internal) { mIPv4.reset(); });  // sessions first: they refer to the upper layer
    run([this](Internal) { mUpper.reset(); });
  }
  std::size_t receivedCount() {
    // The recording layer's vector is read inside a dispatch, on the same thread that appends to
    // it.
    return run([this](Internal) { return mUpper->mReceived.size(); });
  }
  std::unique_ptr<RecordingLayer> mUpper;
};

Bytes WithChecksumBroken(Bytes d) {
  // Flipping every bit of the checksum's first byte (header offset 10) guarantees a mismatch
  // whatever the rest of the header holds.
  d[10] ^= 0xff;
  return d;
}

}  // namespace

// The receive checks, each case on its own bed: what reaches the upper layer, and what is counted.
TEST(IPv4Receive, ChecksAndDestinationFilter) {
  const Bytes payload = Pattern(12);
  Bytes padded = Datagram(kPeerIP, kLocalIP, kTestProtocol, payload);
  padded.resize(padded.size() + 6, 0xee);  // frame padding behind the total length
  Bytes tooLong = Datagram(kPeerIP, kLocalIP, kTestProtocol, payload);
  // The low byte of the total length grows by four, so a 12-byte payload claims 36 bytes while
  // only 32 are present.
  tooLong[3] += 4;
  // The checksum field is zeroed so the new sum is taken over the header without the old one;
  // after that only the length check can fail.
  tooLong[10] = tooLong[11] = 0;
  const std::uint16_t sum = CalculateIPv4HeaderChecksum(tooLong.data(), 5);
  // memcpy stores the value in memory order, the same way Datagram assigns it to h.checksum.
  std::memcpy(tooLong.data() + 10, &sum, 2);
  Bytes version6 = Datagram(kPeerIP, kLocalIP, kTestProtocol, payload);
  // The high nibble 6 is the version; the low nibble keeps the header length at five words, so
  // only the version check can fail.
  version6[0] = 0x65;
  struct Case {
    const char* name;
    Bytes datagram;
    bool delivered;
    bool failure;
    std::string log;
  } cases[] = {
      {"to us", Datagram(kPeerIP, kLocalIP, kTestProtocol, payload), true, false, ""},
      {"padding ignored", padded, true, false, ""},
      {"empty payload", Datagram(kPeerIP, kLocalIP, kTestProtocol, {}), true, false, ""},
      {"limited broadcast", Datagram(kPeerIP, IPv4Address(255, 255, 255, 255), kTestProtocol, payload), true, false, ""},
      {"multicast", Datagram(kPeerIP, IPv4Address(239, 1, 2, 3), kTestProtocol, payload), true, false, ""},
      {"directed broadcast", Datagram(kPeerIP, IPv4Address(10, 0, 0, 255), kTestProtocol, payload), false, false, ""},
      {"another host", Datagram(kPeerIP, IPv4Address(10, 0, 0, 9), kTestProtocol, payload), false, false, ""},
      {"unregistered protocol", Datagram(kPeerIP, kLocalIP, 99, payload), false, false, ""},
      {"bad checksum", WithChecksumBroken(Datagram(kPeerIP, kLocalIP, kTestProtocol, payload)), false, true,
       "IPv4 validation failed: BadChecksum"},
      {"bad length", tooLong, false, true, "IPv4 validation failed: BadLength"},
      {"bad version", version6, false, true, "IPv4 validation failed: BadVersion"},
      {"short header", Bytes(12, 0x45), false, true, "IPv4 validation failed: BadHeaderLength"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Testing::LogCapture log(Logging::WARNING);
    // A fresh bed and log capture for each case keep counters, sessions and log lines from
    // carrying over into the next case.
    ReceiveBed bed;
    bed.run([&](Internal in) { bed.receiveIPv4(in, c.datagram); });
    // ASSERT here stops the whole test at the first case that does not match.
    ASSERT_EQ(bed.receivedCount(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      bed.run([&](Internal) {
        const auto& r = bed.mUpper->mReceived[0];
        // The expected payload is cut by the datagram's own total-length field, so for the padded
        // case it is bytes 20 to 31 of 32 and the six padding bytes must not reach the upper
        // layer.
        const std::size_t total = Read16(c.datagram, 2);
        EXPECT_EQ(r.payload, Bytes(c.datagram.begin() + 20, c.datagram.begin() + total));
      });
    }
    // Only the four malformed headers are counted; datagrams dropped by destination or by an
    // unregistered protocol are not validation failures.
    EXPECT_EQ(bed.mIPv4->getValidationFailureCount(), c.failure ? 1u : 0u);
    if (!c.log.empty()) { EXPECT_TRUE(log.contains(c.log)); }
    // Dropped datagrams leave neither an IPv4 nor an Ethernet session behind.
    bed.run([&](Internal in) {
      // A delivered datagram leaves exactly one passive IPv4 session.
      EXPECT_EQ(bed.mIPv4->getSessionCount(in), c.delivered ? 1u : 0u);
      // The Ethernet session count is not checked for the unregistered-protocol case.
      if (!c.delivered && c.name != std::string("unregistered protocol")) {
        EXPECT_EQ(bed.mEthernet->getSessionCount(in), 0u);
      }
    });
  }
}

// Only the first 100 failures of the layer are logged; all are counted.
TEST(IPv4Receive, FailureLogIsCapped) {
  Testing::LogCapture log(Logging::WARNING);
  ReceiveBed bed;
  const Bytes bad = WithChecksumBroken(Datagram(kPeerIP, kLocalIP, kTestProtocol, Pattern(8)));
  bed.run([&](Internal in) {
    // 150 identical bad datagrams, all in one dispatch.
    for (int i = 0; i < 150; ++i) bed.receiveIPv4(in, bad);
  });
  std::size_t lines = 0;
  // Only exact matches count: a line carrying any extra text would not be counted.
  for (const auto& t : log.texts()) lines += t == "IPv4 validation failed: BadChecksum";
  // Logging stops at 100 lines while the counter goes on to 150.
  EXPECT_EQ(lines, 100u);
  EXPECT_EQ(bed.mIPv4->getValidationFailureCount(), 150u);
}

// An upper layer that throws on a datagram loses only that datagram: the drop is counted and
// logged, a flood of them in bursts only, and the layer goes on delivering.
TEST(IPv4Receive, UpperLayerExceptionsAreCountedAndLogged) {
  Testing::LogCapture log(Logging::ERROR);
  // The limiter is obtained from the class, not from a bed, so it is reset before the bed exists,
  // and bursts from earlier tests cannot use up this test's allowance.
  IPv4Protocol::GetUpperLayerFailureLog().reset();
  ReceiveBed bed;
  bed.run([&](Internal) {
    const Protocol::PopFunction record = bed.mUpper->mPopFunction;
    // Wraps the recording pop function: payloads starting with 0xe1 throw a std::runtime_error,
    // those starting with 0xe2 throw a plain int, and everything else is recorded as before.
    bed.mUpper->mPopFunction = [record](Internal in, Session& s, const ReceivedData& d) {
      const ReceivedBytes& bytes = GetReceivedBytes(d);
      // The length checks keep an empty payload from being read at index 0.
      if (bytes.length != 0 && bytes.data[0] == 0xe1) throw std::runtime_error("refused");
      // An int is not a std::exception, so IPv4 logs it as "unknown exception".
      if (bytes.length != 0 && bytes.data[0] == 0xe2) throw 7;
      record(in, s, d);
    };
  });
  const Bytes refused = Datagram(kPeerIP, kLocalIP, kTestProtocol, {0xe1, 1, 2, 3});
  const Bytes odd = Datagram(kPeerIP, kLocalIP, kTestProtocol, {0xe2, 1, 2, 3});
  const Bytes fine = Datagram(kPeerIP, kLocalIP, kTestProtocol, {0x01, 2, 3, 4});
  bed.run([&](Internal in) {
    bed.receiveIPv4(in, refused);
    bed.receiveIPv4(in, odd);
    bed.receiveIPv4(in, fine);
  });
  EXPECT_EQ(bed.receivedCount(), 1u);
  // Both throws are counted as upper-layer failures, and neither as a validation failure.
  EXPECT_EQ(bed.mIPv4->getUpperLayerFailureCount(), 2u);
  EXPECT_EQ(bed.mIPv4->getValidationFailureCount(), 0u);
  EXPECT_TRUE(log.containsSubstring("Calverin::Stack::IPv4Session::pop throws an exception: refused"));
  EXPECT_TRUE(log.containsSubstring("Calverin::Stack::IPv4Session::pop throws an exception: unknown exception"));

  bed.run([&](Internal in) {
    // 100 more failures back to back make 2 + 100 = 102, and the one fine datagram after them
    // shows that delivery still works.
    for (int i = 0; i < 100; ++i) bed.receiveIPv4(in, refused);
    bed.receiveIPv4(in, fine);
  });
  EXPECT_EQ(bed.mIPv4->getUpperLayerFailureCount(), 102u);
  EXPECT_EQ(bed.receivedCount(), 2u);
  std::size_t lines = 0;
  for (const auto& t : log.texts()) lines += t.find("::pop throws an exception") != std::string::npos;
  // A burst a window; the flood may straddle two windows.
  EXPECT_LE(lines, 2 * LogLimiter::kBurst);
  EXPECT_GE(lines, 2u);
}

// Promiscuous mode takes any destination; its passive session has that destination as local address.
TEST(IPv4Receive, PromiscuousTakesAnyDestination) {
  ReceiveBed bed;
  const IPv4Address elsewhere(10, 0, 0, 255);
  bed.run([&](Internal in) {
    bed.mIPv4->enablePromiscuous(in);
    bed.receiveIPv4(in, Datagram(kPeerIP, elsewhere, kTestProtocol, Pattern(4)));
  });
  ASSERT_EQ(bed.receivedCount(), 1u);
  bed.run([&](Internal) {
    // The session handed to the upper layer is the IPv4 passive session, which is why the
    // static_cast holds.
    auto* session = static_cast<IPv4Session*>(bed.mUpper->mReceived[0].session);
    EXPECT_EQ(session->getLocalAddress(), elsewhere);
    EXPECT_EQ(session->getRemoteAddress(), kPeerIP);
  });
}

// Passive sessions: one per (peer, protocol, type of service); they answer with the received
// type of service and don't-fragment flag, as whole datagrams even when a fragment made them.
TEST(IPv4Receive, PassiveSessionsFollowTheReceivedHeader) {
  ReceiveBed bed;
  // The trailing arguments are identification, the flags-and-offset word and type of service:
  // whole has don't-fragment and TOS 0x10, otherTos no flags and TOS 0x20, and firstFragment
  // more-fragments with TOS 0x30.
  const Bytes whole = Datagram(kPeerIP, kLocalIP, kTestProtocol, Pattern(64), 0x77, 0x4000, 0x10);
  const Bytes otherTos = Datagram(kPeerIP, kLocalIP, kTestProtocol, Pattern(64), 0x78, 0, 0x20);
  Bytes firstFragment = Datagram(kPeerIP, kLocalIP, kTestProtocol, Pattern(32), 0x79, 0x2000, 0x30);
  bed.run([&](Internal in) {
    bed.receiveIPv4(in, whole);
    // The second copy reuses the first copy's session.
    bed.receiveIPv4(in, whole);
    bed.receiveIPv4(in, otherTos);
    bed.receiveIPv4(in, firstFragment);
    // Three sessions: one shared by both copies of whole, one for otherTos, and one for the
    // fragment, opened before the datagram is complete.
    EXPECT_EQ(bed.mIPv4->getSessionCount(in), 3u);
  });
  // The three deliveries are the two copies of whole and otherTos.
  ASSERT_EQ(bed.receivedCount(), 3u);  // the fragment waits for the rest
  // Teaching the peer's MAC lets the replies below leave without an ARP lookup.
  bed.run([&](Internal in) { bed.learn(in, kPeerIP, kPeerMAC); });
  bed.clearSent();
  bed.run([&](Internal in) {
    // Remote, local, protocol and the fragment's TOS 0x30 pick out the session the fragment
    // opened.
    IPv4SessionKey key{kPeerIP, kLocalIP, IPProtNum(kTestProtocol), 0x30, {}};
    IPv4Session* fromFragment = bed.mIPv4->findSession(in, key);
    ASSERT_NE(fromFragment, nullptr);
    Packet reply = PacketOf(Pattern(10));
    fromFragment->push(in, reply);
    Session* first = bed.mUpper->mReceived[0].session;
    Packet other = PacketOf(Pattern(10));
    first->push(in, other);
  });
  const auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 2u);
  // Offset 14 + 1 is the TOS byte behind the Ethernet header, and 14 + 6 is the flags-and-offset
  // word.
  EXPECT_EQ(sent[0][14 + 1], 0x30);
  EXPECT_EQ(Read16(sent[0], 14 + 6), 0u);  // neither more fragments nor an offset
  EXPECT_EQ(sent[1][14 + 1], 0x10);
  EXPECT_EQ(Read16(sent[1], 14 + 6), 0x4000u);  // don't fragment kept
  EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 6), Bytes(kPeerMAC.bytes().begin(), kPeerMAC.bytes().end()));
}

// Registration, opening twice and the broadcast and multicast sessions' Ethernet peers.
TEST(IPv4Sessions, RegistryAndGroupSessions) {
  ReceiveBed bed;
  bed.run([&](Internal in) {
    RecordingLayer another(bed.mStack, *bed.mIPv4);
    try {
      // A second registration for protocol 253 must throw.
      bed.mIPv4->registerProtocol(in, IPProtNum(kTestProtocol), another);
      ADD_FAILURE() << "registered twice";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Protocol already registered");
    }
    // The first registration stays in place after the refused one.
    EXPECT_EQ(bed.mIPv4->findSlowPathHLP(IPProtNum(kTestProtocol)), bed.mUpper.get());
    try {
      // Opening for protocol 99, which has no registration, throws; the message is compared
      // exactly as it is thrown.
      bed.mIPv4->openSessionWithMAC(in, IPv4SessionConfig::Make(IPProtNum(99), kLocalIP, kPeerIP, 0), kPeerMAC);
      ADD_FAILURE() << "opened for an unregistered protocol";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Protocol was not registerd.");
    }
    const auto config = IPv4SessionConfig::Make(IPProtNum(kTestProtocol), kLocalIP, kPeerIP, 0);
    IPv4Session& a = bed.mIPv4->openSessionWithMAC(in, config, kPeerMAC);
    IPv4Session& b = bed.mIPv4->openSessionWithMAC(in, config, kGatewayMAC);
    // The same configuration yields the same session even when a different MAC is given.
    EXPECT_EQ(&a, &b);
    // Over Ethernet a session carries 1500 bytes.
    EXPECT_EQ(a.getMaxDataLength(), 1500u);

    IPv4Session& broadcast = bed.mIPv4->openBroadcastSession(in, IPProtNum(kTestProtocol), 0);
    // Opening the broadcast session twice yields the same session.
    EXPECT_EQ(&broadcast, &bed.mIPv4->openBroadcastSession(in, IPProtNum(kTestProtocol), 0));
    IPv4Session& group = bed.mIPv4->openMulticastSession(in, IPProtNum(kTestProtocol), IPv4Address(224, 129, 2, 3), 0);
    // kPeerIP is not a multicast address, so it is refused.
    EXPECT_THROW(bed.mIPv4->openMulticastSession(in, IPProtNum(kTestProtocol), kPeerIP, 0), std::invalid_argument);
    Packet p1 = PacketOf(Pattern(3)), p2 = PacketOf(Pattern(3));
    broadcast.push(in, p1);
    group.push(in, p2);
  });
  const auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 2u);
  // The broadcast session sends to the all-ones Ethernet address.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), Bytes(6, 0xff));
  EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 6), (Bytes{0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}));
  // Bytes 30 to 33 are the IPv4 destination (14 + 16).
  EXPECT_EQ(IPv4Address(sent[1][30], sent[1][31], sent[1][32], sent[1][33]), IPv4Address(224, 129, 2, 3));
}

// Over Ethernet: an expired neighbour is still used and marked for refresh; off-subnet goes
// to the gateway's MAC; an unresolvable destination is dropped with one WARNING line.
TEST(IPv4OverEthernetSend, RawSendsFindTheirNextHop) {
  Testing::LogCapture log(Logging::WARNING);
  // No UDP, and a 5 ms ARP retry interval.
  StackTestBed bed(false, std::chrono::milliseconds(5));
  bed.run([&](Internal in) {
    bed.learn(in, kPeerIP, kPeerMAC);
    bed.learn(in, kGatewayIP, kGatewayMAC);
    // Entry 0 is taken to be the peer's, learned first, and is marked Expired by hand.
    bed.mARP->getCache().getEntries()[0].state = ARPCacheEntry::Expired;
    Packet toPeer = PacketOf(Datagram(kLocalIP, kPeerIP, kTestProtocol, Pattern(5)));
    bed.mIPv4->sendRaw(in, toPeer);
    // The expired entry still served the send and is now marked ExpiredButUsed.
    EXPECT_EQ(bed.mARP->getCache().getEntries()[0].state, ARPCacheEntry::ExpiredButUsed);
    Packet away = PacketOf(Datagram(kLocalIP, IPv4Address(192, 0, 2, 7), kTestProtocol, Pattern(5)));
    bed.mIPv4->sendRaw(in, away);
  });
  auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), Bytes(kPeerMAC.bytes().begin(), kPeerMAC.bytes().end()));
  EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 6), Bytes(kGatewayMAC.bytes().begin(), kGatewayMAC.bytes().end()));
  bed.run([&](Internal in) {
    Packet lost = PacketOf(Datagram(kLocalIP, IPv4Address(10, 0, 0, 66), kTestProtocol, Pattern(5)));
    bed.mIPv4->sendRaw(in, lost);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls for up to five seconds for the failure line, which is logged only once the resolution
  // gives up.
  while (!log.containsSubstring("failed to resolve") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(log.contains("IPv4OverEthernet::sendRaw: failed to resolve the destination 10.0.0.66. Reason: ARPTimeout"));
}
