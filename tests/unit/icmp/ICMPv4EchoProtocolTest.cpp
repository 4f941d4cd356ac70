#include "ICMPTestBed.h"

#include <Calverin/Stack/ARPHeader.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/ICMPv4Decoder.h>
#include <Calverin/Stack/IPv4Header.h>
#include <Calverin/Stack/IPv4Session.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

using SessionPtr = std::shared_ptr<ICMPv4Session>;

// Opens on the stack thread; the peer's MAC is learnt first, so the open completes at once.
SessionPtr Open(ICMPTestBed& bed, std::uint16_t identifier, const IPv4Address& remote = kPeerIP,
                std::uint8_t tos = 0) {
  SessionPtr session;
  bed.run([&](Internal in) {
    bed.learn(in, remote, kPeerMAC);
    OpenICMPv4Session(in, *bed.icmp(), identifier, remote, tos,
                      [&](Internal, std::future<SessionPtr> f) { session = f.get(); });
  });
  return session;
}

ICMPv4Stats::Snapshot IdStats(ICMPTestBed& bed, std::uint16_t identifier) {
  ICMPv4Stats::Snapshot s;
  bed.run([&](Internal in) {
    const auto& all = bed.icmp()->getAllIdentifierStats(in);
    const auto it = all.find(identifier);
    if (it != all.end()) s = it->second;
  });
  return s;
}

std::vector<std::uint64_t> Counts(const ICMPv4Stats::Snapshot& s) {
  return {s.mEchoRequestsReceived, s.mEchoRepliesReceived, s.mEchoRequestsSent, s.mEchoRepliesSent};
}

bool Ready(std::future<std::uint16_t>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

void ExpectBroken(std::future<std::uint16_t>& f) {
  ASSERT_TRUE(Ready(f));
  try {
    f.get();
    ADD_FAILURE() << "future holds a value";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

}  // namespace

// A request from a peer the port never opened a session for is answered from the address
// it was sent to, with the request's identifier, sequence, payload and TOS and TTL 64; no
// echo session is kept for it, only the identifier's counters. tshark checks the replies.
TEST(ICMPv4Protocol, AnswersRequestsWithoutKeepingSessions) {
  ICMPTestBed bed;
  PcapTestFile file("icmpv4-replies");
  const struct {
    std::size_t size;
    std::uint8_t tos;
  } cases[] = {{0, 0}, {1, 0}, {56, 0x10}, {57, 0xb8}, {1472, 0}};
  std::uint16_t seq = 1;
  for (const auto& c : cases) {
    bed.clearSent();
    const Bytes payload = Pattern(c.size, seq);
    bed.run([&](Internal in) { bed.receiveICMP(in, ICMPv4(8, 0x7777, seq, payload), kPeerIP, c.tos); });
    const auto sent = bed.sent();
    ASSERT_EQ(sent.size(), 1u) << c.size;
    const Bytes& f = sent[0];
    file.add(f);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kPeerMAC.bytes().begin(), kPeerMAC.bytes().end()));
    EXPECT_EQ(f[15], c.tos);
    EXPECT_EQ(f[22], 64);  // TTL
    EXPECT_EQ(f[23], 1);
    EXPECT_EQ(IPv4Address(f[26], f[27], f[28], f[29]), kLocalIP);
    EXPECT_EQ(IPv4Address(f[30], f[31], f[32], f[33]), kPeerIP);
    const Bytes m = ICMPOf(f);
    EXPECT_EQ(m, ICMPv4(0, 0x7777, seq, payload));
    ++seq;
  }
  bed.run([&](Internal in) { EXPECT_EQ(bed.icmp()->getSessionCount(in), 0u); });
  EXPECT_EQ(Counts(IdStats(bed, 0x7777)), (std::vector<std::uint64_t>{5, 0, 0, 5}));
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  const std::string path = file.write();
  EXPECT_EQ(TSharkProblems(path), "");
  EXPECT_EQ(RunTShark(path, "-T fields -e icmp.type -e icmp.checksum.status"),
            "0\t1\n0\t1\n0\t1\n0\t1\n0\t1\n");
}

// Invalid messages (too short, type above 41, wrong checksum) get no answer, count nothing
// and make no session; the IPv4 session they came on goes when nothing uses it.
TEST(ICMPv4Protocol, DropsInvalidMessagesSilently) {
  LogCapture log(Logging::TRACE);
  ICMPTestBed bed;
  Bytes bad = ICMPv4(8, 0x0101, 1, Pattern(8));
  bad[12] ^= 0xff;
  const Bytes cases[] = {Truncated(ICMPv4(8, 0x0102, 1, {}), 7),
                         ICMPv4(42, 0x0103, 1, Pattern(8)), bad};
  for (const auto& m : cases) {
    log.clear();
    bed.run([&](Internal in) {
      bed.receiveICMP(in, m);
      EXPECT_EQ(bed.icmp()->getSessionCount(in), 0u);
      EXPECT_TRUE(bed.icmp()->getAllIdentifierStats(in).empty());
      EXPECT_EQ(bed.mIPv4->getSessionCount(in), 0u);
    });
    EXPECT_FALSE(log.containsSubstring("ICMP")) << log.texts().size();
  }
  EXPECT_TRUE(bed.sent().empty());
}

// The mended table growth: requests from many spoofed sources are all answered, but leave
// no echo sessions behind; only the IPv4 layer's own bounded passive sessions remain.
TEST(ICMPv4Protocol, SpoofedSourcesDoNotGrowTheSessionTable) {
  ICMPTestBed bed;
  const std::size_t sources = IPv4Protocol::MaxPassiveSessions + 500;
  bed.run([&](Internal in) {
    for (std::size_t i = 0; i < sources; ++i) {
      const IPv4Address from(10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
      bed.receiveICMP(in, ICMPv4(8, static_cast<std::uint16_t>(i), 1, Pattern(16)), from);
    }
    EXPECT_EQ(bed.icmp()->getSessionCount(in), 0u);
    EXPECT_LE(bed.mIPv4->getSessionCount(in), IPv4Protocol::MaxPassiveSessions);
    EXPECT_EQ(bed.icmp()->getAllIdentifierStats(in).size(), sources);
  });
  EXPECT_EQ(bed.sent().size(), sources);
}

// An opened session sends requests with its identifier, payload and running sequence
// number; the matching reply completes the future; counters per session and identifier.
TEST(ICMPv4Session, SendsRequestsAndCompletesThemOnReplies) {
  ICMPTestBed bed;
  const SessionPtr session = Open(bed, 0x0a0b, kPeerIP, 0x20);
  ASSERT_TRUE(session);
  std::future<std::uint16_t> first, second;
  bed.clearSent();
  bed.run([&](Internal in) {
    session->mPayload = Pattern(33);
    first = session->sendRequestWithFuture(in);
    second = session->sendRequestWithFuture(in);
    EXPECT_EQ(session->sendRequest(in), 2);
  });
  const auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ICMPOf(sent[i]), ICMPv4(8, 0x0a0b, i, Pattern(33)));
    EXPECT_EQ(sent[i][15], 0x20);
  }
  EXPECT_FALSE(Ready(first));
  bed.run([&](Internal in) {
    bed.receiveICMP(in, ICMPv4(0, 0x0a0b, 1, {}), kPeerIP, 0x20);  // the payload is not compared
    bed.receiveICMP(in, ICMPv4(0, 0x0a0b, 2, Pattern(33)), kPeerIP, 0x20);  // sent without future
    bed.receiveICMP(in, ICMPv4(0, 0x0a0b, 99, Pattern(33)), kPeerIP, 0x20);  // never sent
  });
  ASSERT_TRUE(Ready(second));
  EXPECT_EQ(second.get(), 1);
  EXPECT_FALSE(Ready(first));
  bed.run([&](Internal in) { bed.receiveICMP(in, ICMPv4(0, 0x0a0b, 0, Pattern(33)), kPeerIP, 0x20); });
  ASSERT_TRUE(Ready(first));
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(Counts(session->getSnapshot()), (std::vector<std::uint64_t>{0, 4, 3, 0}));
  EXPECT_EQ(Counts(IdStats(bed, 0x0a0b)), (std::vector<std::uint64_t>{0, 4, 3, 0}));
  bed.run([&](Internal in) { EXPECT_EQ(session->getPendingCount(in), 0u); });
}

// A second open of the same identifier, peer and TOS returns the stored session without a
// new IPv4 session; another TOS is another session. A reply with another TOS or to another
// local address arrives on another IPv4 session and does not complete the request.
TEST(ICMPv4Session, OpenReusesAndKeysByTOS) {
  ICMPTestBed bed;
  const SessionPtr a = Open(bed, 5);
  std::size_t ipv4Sessions = 0;
  bed.run([&](Internal in) { ipv4Sessions = bed.mIPv4->getSessionCount(in); });
  EXPECT_EQ(Open(bed, 5), a);
  bed.run([&](Internal in) { EXPECT_EQ(bed.mIPv4->getSessionCount(in), ipv4Sessions); });
  const SessionPtr b = Open(bed, 5, kPeerIP, 4);
  EXPECT_NE(a, b);
  std::future<std::uint16_t> pending;
  bed.run([&](Internal in) {
    pending = a->sendRequestWithFuture(in);
    bed.mIPv4->enablePromiscuous(in);
    bed.receiveICMP(in, ICMPv4(0, 5, 0, {}), kPeerIP, 8);
    bed.receiveICMP(in, ICMPv4(0, 5, 0, {}), kPeerIP, 0, IPv4Address(10, 0, 0, 77));
    EXPECT_EQ(bed.icmp()->getSessionCount(in), 2u);
  });
  EXPECT_FALSE(Ready(pending));
  EXPECT_EQ(a->mEchoRepliesReceived, 0u);
  EXPECT_EQ(IdStats(bed, 5).mEchoRepliesReceived, 2u);
  // A request on the session's own key is answered by the session and counted there.
  bed.clearSent();
  bed.run([&](Internal in) { bed.receiveICMP(in, ICMPv4(8, 5, 40, Pattern(3))); });
  ASSERT_EQ(bed.sent().size(), 1u);
  EXPECT_EQ(ICMPOf(bed.sent()[0]), ICMPv4(0, 5, 40, Pattern(3)));
  EXPECT_EQ(Counts(a->getSnapshot()), (std::vector<std::uint64_t>{1, 0, 1, 1}));
}

// Sequence numbers wrap from 65535 to 0; a request with future whose number still waits
// gets a broken future at once, and the waiting one stays.
TEST(ICMPv4Session, SequenceWrapsAndDuplicatePendingIsBroken) {
  ICMPTestBed bed;
  const SessionPtr s = Open(bed, 9);
  std::future<std::uint16_t> last, wrapped, duplicate;
  bed.run([&](Internal in) {
    s->mNextSequenceNumber = 65535;
    last = s->sendRequestWithFuture(in);
    wrapped = s->sendRequestWithFuture(in);
    EXPECT_EQ(s->mNextSequenceNumber, 1);
    s->mNextSequenceNumber = 65535;
    duplicate = s->sendRequestWithFuture(in);
  });
  ExpectBroken(duplicate);
  bed.run([&](Internal in) {
    bed.receiveICMP(in, ICMPv4(0, 9, 65535, {}));
    bed.receiveICMP(in, ICMPv4(0, 9, 0, {}));
  });
  ASSERT_TRUE(Ready(last));
  EXPECT_EQ(last.get(), 65535);
  ASSERT_TRUE(Ready(wrapped));
  EXPECT_EQ(wrapped.get(), 0);
}

// Destination Unreachable: the WARNING with the addresses of the carried header, or the
// invalid-length line below 20 bytes; other types a TRACE line. Identifier entries are
// made from bytes 4 and 5 whatever the type. Both with and without a session for the key.
TEST(ICMPv4Protocol, LogsDestinationUnreachableAndOtherTypes) {
  ICMPTestBed bed;
  const SessionPtr session = Open(bed, 0x0303);
  const Bytes inner = Datagram(kLocalIP, IPv4Address(192, 0, 2, 55), 17, UDP(1000, 2000, {}));
  for (const std::uint16_t identifier : {std::uint16_t(0x0303), std::uint16_t(0x0404)}) {
    LogCapture log(Logging::TRACE);
    bed.run([&](Internal in) {
      bed.receiveICMP(in, ICMPv4(3, identifier, 0, Pattern(19), 3));
      bed.receiveICMP(in, ICMPv4(3, identifier, 0, Bytes(inner.begin(), inner.begin() + 20), 1));
      bed.receiveICMP(in, ICMPv4(11, identifier, 0, Pattern(4)));
    });
    EXPECT_TRUE(log.contains("ICMP.DestinationUnreachable: Invalid payload length: 19")) << identifier;
    EXPECT_TRUE(log.contains("FlowvanePort with IP 10.0.0.1 received ICMP Destination Unreachable message from "
                             "10.0.0.2 InternetHeader.DestinationIP=192.0.2.55 InternetHeader.SourceIP=10.0.0.1"))
        << identifier;
    EXPECT_TRUE(log.contains("Got unexpected ICMP type: 11"));
    EXPECT_EQ(Counts(IdStats(bed, identifier)), (std::vector<std::uint64_t>{0, 0, 0, 0}));
  }
  bed.run([&](Internal in) {
    EXPECT_EQ(bed.icmp()->getAllIdentifierStats(in).count(0x0404), 1u);
    EXPECT_EQ(bed.icmp()->getSessionCount(in), 1u);
  });
  EXPECT_EQ(Counts(session->getSnapshot()), (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

// The External forms from another thread: the open waits for ARP resolution and rethrows
// its failure; requests run on the stack thread and their futures complete on the caller's.
TEST(ICMPv4Session, ExternalForms) {
  ICMPTestBed bed(std::chrono::milliseconds(5));
  auto opened =
      std::async(std::launch::async, [&] { return OpenICMPv4Session(External(), *bed.icmp(), 77, kPeerIP, 0); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool asked = false;
  while (!asked && std::chrono::steady_clock::now() < end) {
    for (const auto& f : bed.sent()) asked = asked || (f.size() >= 42 && Read16(f, 12) == 0x0806);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(asked);
  const ARPHeader h = MakeARPReply(kPeerMAC, kPeerIP, kLocalMAC, kLocalIP);
  const Bytes arp(h.bytes(), h.bytes() + sizeof h);
  bed.run([&](Internal in) { bed.receive(in, Frame(kLocalMAC, kPeerMAC, 0x0806, arp)); });
  const SessionPtr session = opened.get();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->getKey().ipv4.remote, kPeerIP);
  EXPECT_EQ(session->getKey().ipv4.local, kLocalIP);
  EXPECT_EQ(session->sendRequest(External()), 0);
  std::future<std::uint16_t> reply = session->sendRequestWithFuture(External());
  bed.run([&](Internal in) { bed.receiveICMP(in, ICMPv4(0, 77, 1, {})); });
  EXPECT_EQ(reply.get(), 1);
  EXPECT_THROW(OpenICMPv4Session(External(), *bed.icmp(), 78, IPv4Address(10, 0, 0, 99), 0), ARPTimeout);
  bed.mStack.getScheduler().stopScheduler();
  EXPECT_THROW(OpenICMPv4Session(External(), *bed.icmp(), 79, kPeerIP, 0), Scheduler::Stopped);
  EXPECT_THROW(session->sendRequest(External()), Scheduler::Stopped);
}

// The IPv4 session below going takes the echo session out of the table; its holder keeps
// it. The protocol going breaks what is still pending.
TEST(ICMPv4Session, LeavesTheTableWithItsIPv4SessionAndBreaksPendingAtTheEnd) {
  std::future<std::uint16_t> pending;
  {
    ICMPTestBed bed;
    const SessionPtr s = Open(bed, 11);
    bed.run([&](Internal in) {
      s->getLowerLayerSession()->close(in);
      EXPECT_EQ(bed.icmp()->getSessionCount(in), 0u);
    });
    const SessionPtr again = Open(bed, 11);
    EXPECT_NE(again, s);
    bed.run([&](Internal in) { pending = again->sendRequestWithFuture(in); });
    EXPECT_FALSE(Ready(pending));
  }
  ExpectBroken(pending);
}

// Replies leave from the address the request was sent to, so requests to the broadcast
// address or a multicast group, which a host must not send from, stay unanswered.
TEST(ICMPv4Protocol, LeavesBroadcastAndMulticastRequestsUnanswered) {
  ICMPTestBed bed;
  bed.run([&](Internal in) {
    bed.receiveICMP(in, ICMPv4(8, 1, 1, Pattern(8)), kPeerIP, 0, IPv4Address(255, 255, 255, 255));
    bed.receiveICMP(in, ICMPv4(8, 1, 2, Pattern(8)), kPeerIP, 0, IPv4Address(224, 0, 0, 1));
  });
  EXPECT_TRUE(bed.sent().empty());
  EXPECT_EQ(Counts(IdStats(bed, 1)), (std::vector<std::uint64_t>{2, 0, 0, 0}));
}

// A TTL set on the IPv4 session below an echo session is in its configuration and in every
// packet from the next one on, fragments included; the identifications keep counting.
TEST(ICMPv4Session, TimeToLiveOfItsIPv4SessionReachesTheNextRequests) {
  ICMPTestBed bed;
  const SessionPtr session = Open(bed, 21);
  ASSERT_TRUE(session);
  bed.clearSent();
  bed.run([&](Internal in) {
    session->sendRequest(in);
    auto& ipv4 = static_cast<IPv4Session&>(*session->getLowerLayerSession());
    ipv4.setTimeToLive(in, 255);
    EXPECT_EQ(ipv4.getConfig().mHeader.timeToLive, 255);
    session->sendRequest(in);
    ipv4.setTimeToLive(in, 1);
    session->mPayload = Pattern(3000);
    session->sendRequest(in);
  });
  const auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 1u + 1u + 3u);  // the last request in three fragments of a 1500-byte MTU
  EXPECT_EQ(sent[0][22], IPv4Header::DefaultTimeToLive);
  EXPECT_EQ(sent[1][22], 255);
  for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i][22], 1) << i;
  EXPECT_EQ(std::uint16_t(Read16(sent[1], 18) - Read16(sent[0], 18)), 1);
  EXPECT_EQ(ICMPOf(sent[1]), ICMPv4(8, 21, 1, {}));
}

// A reply too large for one frame arrives in fragments and counts once it is whole.
TEST(ICMPv4Session, FragmentedReplyCountsWhenWhole) {
  ICMPTestBed bed;
  const SessionPtr session = Open(bed, 31);
  ASSERT_TRUE(session);
  const Bytes reply = ICMPv4(0, 31, 0, Pattern(3000));
  bed.run([&](Internal in) {
    for (std::size_t offset = 0; offset < reply.size(); offset += 1480) {
      const std::size_t n = std::min<std::size_t>(1480, reply.size() - offset);
      const std::uint16_t more = offset + n < reply.size() ? 0x2000 : 0;
      const Bytes part(reply.begin() + offset, reply.begin() + offset + n);
      bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 1, part, 0x5507, std::uint16_t(more | offset / 8)));
    }
  });
  EXPECT_EQ(Counts(IdStats(bed, 31)), (std::vector<std::uint64_t>{0, 1, 0, 0}));
  EXPECT_EQ(session->mEchoRepliesReceived, 1u);
}
