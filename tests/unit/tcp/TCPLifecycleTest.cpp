// Connection lifetimes at the layer's edges: a four-tuple reused while its old connection
// waits in TIME_WAIT, the bound on half-open connections with the SYN cookies beyond it, and
// closes that a reset or an abort completes.
#include "TCPTestBed.h"

#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {
constexpr std::uint16_t kListenPort = 80;
const Bytes kPeerSynOptions = {2, 4, 5, 0xb4, 4, 2};
// Our SYN-ACK: MSS 1460, window scale 7 and SACK-permitted; a cookie's carries the MSS alone.
const Bytes kSynAckOptions = {2, 4, 5, 0xb4, 3, 3, 7, 1, 4, 2, 1, 1};
const Bytes kCookieSynAckOptions = {2, 4, 5, 0xb4};

Segment FromPeerPort(std::uint16_t peerPort, std::uint8_t flags, std::uint32_t seq, std::uint32_t ack = 0) {
  Segment s;
  s.sourcePort = peerPort;
  s.destinationPort = kListenPort;
  s.flags = flags;
  s.seq = seq;
  s.ack = ack;
  if (flags == TCPFlagSYN) s.options = kPeerSynOptions;
  return s;
}

// A segment of the peer's connection (TCPTestBed::established) to the client session.
Segment ToClient(const TCP::TCPSessionImpl& s, std::uint8_t flags, std::uint32_t seq, std::uint32_t ack = 0) {
  Segment segment;
  segment.destinationPort = s.mTCPOptions.mLocalPort;
  segment.flags = flags;
  segment.seq = seq;
  segment.ack = ack;
  return segment;
}

RecordingServer& Listen(TCPTestBed& bed, Internal in) {
  TCPOptions options;
  options.mLocalPort = kListenPort;
  return bed.listen(in, options);
}

// SYNs from the peer's ports first to first + count - 1 to the listening port.
void Flood(TCPTestBed& bed, Internal in, unsigned first, unsigned count, std::uint16_t port = kListenPort) {
  for (unsigned i = 0; i < count; ++i) {
    Segment syn = FromPeerPort(static_cast<std::uint16_t>(first + i), TCPFlagSYN, 1000);
    syn.destinationPort = port;
    bed.fromPeer(in, syn);
  }
}

// The listener's side of a connection from the peer's port, through its handshake (the peer's ISN 1000).
// Returns the server's ISN.
std::uint32_t Accept(TCPTestBed& bed, Internal in, std::uint16_t peerPort, std::uint32_t peerIsn = 1000) {
  bed.fromPeer(in, FromPeerPort(peerPort, TCPFlagSYN, peerIsn));
  const auto sent = bed.takeSent();
  EXPECT_EQ(sent.size(), 1u);
  const std::uint32_t iss = sent.empty() ? 0 : sent.back().seq;
  bed.fromPeer(in, FromPeerPort(peerPort, TCPFlagACK, peerIsn + 1, iss + 1));
  return iss;
}
}  // namespace

// Also for a SYN that asks for ECN (RFC 3168 §6.1.1), which opens as any SYN does.
TEST(TCPLifecycleTest, SynBeyondTimeWaitOpensTheFourTupleAnew) {
  for (const std::uint8_t flags : {std::uint8_t(TCPFlagSYN), std::uint8_t(TCPFlagSYN | 0x40 | 0x80)}) {
    SCOPED_TRACE(int(flags));
    TCPTestBed bed;
    RecordingServer* server = nullptr;
    std::uint32_t iss = 0;
    int closes = 0;
    bed.run([&](Internal in) {
      server = &Listen(bed, in);
      iss = Accept(bed, in, 5555);
      ASSERT_EQ(server->mSessions.size(), 1u);
      // The listener's side closes first and ends in TIME_WAIT, its close pending until then.
      server->mSessions[0]->close(in, [&](Internal) { ++closes; });
    });
    bed.run([](Internal) {});
    bed.run([&](Internal in) {
      bed.takeSent();
      bed.fromPeer(in, FromPeerPort(5555, TCPFlagACK, 1001, iss + 2));
      bed.fromPeer(in, FromPeerPort(5555, TCPFlagFIN | TCPFlagACK, 1001, iss + 2));
    });
    bed.run([](Internal) {});
    bed.run([&](Internal in) {
      TCPSession& old = *server->mSessions[0];
      ASSERT_EQ(old.getConnectionState(), TCPConnectionState::TIME_WAIT);
      bed.takeSent();
      // An old duplicate SYN (at or before the old RCV.NXT, 1002) does not end TIME_WAIT.
      bed.fromPeer(in, FromPeerPort(5555, TCPFlagSYN, 1001));
      EXPECT_EQ(server->mSessions.size(), 1u);
      EXPECT_EQ(old.getConnectionState(), TCPConnectionState::TIME_WAIT);
      for (const Segment& s : bed.takeSent()) EXPECT_FALSE(s.flags & TCPFlagSYN);
      // A new incarnation's SYN beyond it makes a new connection at once.
      Segment syn = FromPeerPort(5555, TCPFlagSYN, 900000);
      syn.flags = flags;
      bed.fromPeer(in, syn);
      ASSERT_EQ(server->mSessions.size(), 2u);
      EXPECT_EQ(server->mSessions[1]->getConnectionState(), TCPConnectionState::SYN_RECEIVED);
      EXPECT_EQ(bed.mTCP->getSessionMap().find(server->mSessions[1]->getSessionKey()), server->mSessions[1]);
      EXPECT_EQ(bed.mTCP->getSessionMap().size(), 1u);
    });
    bed.run([](Internal) {});
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCPFlagSYN | TCPFlagACK);
    EXPECT_EQ(sent[0].ack, 900001u);
    // The old close completed; the new connection keeps the lower session it shares with the old.
    EXPECT_EQ(closes, 1);
    bed.run([&](Internal in) {
      bed.fromPeer(in, FromPeerPort(5555, TCPFlagACK, 900001, sent[0].seq + 1));
      EXPECT_EQ(server->mSessions[1]->getConnectionState(), TCPConnectionState::ESTABLISHED);
      server->mSessions[1]->abort(in);
    });
    sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCPFlagRST);
  }
}

TEST(TCPLifecycleTest, TimeWaitWithoutListenerKeepsItsFourTuple) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    RecordingServer& server = Listen(bed, in);
    const std::uint32_t iss = Accept(bed, in, 5556);
    server.mSessions[0]->close(in);
    bed.fromPeer(in, FromPeerPort(5556, TCPFlagACK, 1001, iss + 2));
    bed.fromPeer(in, FromPeerPort(5556, TCPFlagFIN | TCPFlagACK, 1001, iss + 2));
    ASSERT_EQ(server.mSessions[0]->getConnectionState(), TCPConnectionState::TIME_WAIT);
    server.unbind(in);
    bed.fromPeer(in, FromPeerPort(5556, TCPFlagSYN, 900000));
    EXPECT_EQ(server.mSessions.size(), 1u);
    EXPECT_EQ(server.mSessions[0]->getConnectionState(), TCPConnectionState::TIME_WAIT);
    EXPECT_EQ(bed.mTCP->getSessionMap().size(), 1u);
  });
}

TEST(TCPLifecycleTest, HalfOpenConnectionsAreBoundedAndSynsBeyondGetCookies) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    RecordingServer& server = Listen(bed, in);
    const TCPSessionMap& map = bed.mTCP->getSessionMap();
    const unsigned bound = TCPServerSocket::MaxHalfOpenSessions;
    Flood(bed, in, 10000, bound);
    EXPECT_EQ(bed.takeSent().size(), bound);
    EXPECT_EQ(map.getHalfOpenCount(kListenPort), bound);
    // The second completes its handshake and so leaves room for one more connection.
    const auto& second = static_cast<TCP::TCPSessionImpl&>(*server.mSessions[1]);
    bed.fromPeer(in, FromPeerPort(10001, TCPFlagACK, 1001, second.mControlBlock.mTxNextSeq));
    ASSERT_EQ(second.getConnectionState(), TCPConnectionState::ESTABLISHED);
    EXPECT_EQ(map.getHalfOpenCount(kListenPort), bound - 1);
    bed.fromPeer(in, FromPeerPort(50000, TCPFlagSYN, 1000));
    ASSERT_EQ(server.mSessions.size(), std::size_t(bound) + 1);
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].options, kSynAckOptions);
    // Beyond the bound a SYN cookie answers; no connection is made, and none gives way.
    bed.fromPeer(in, FromPeerPort(50001, TCPFlagSYN, 1000));
    sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCPFlagSYN | TCPFlagACK);
    EXPECT_EQ(sent[0].ack, 1001u);
    EXPECT_EQ(sent[0].window, 65535);
    EXPECT_EQ(sent[0].options, kCookieSynAckOptions);
    EXPECT_EQ(server.mSessions.size(), std::size_t(bound) + 1);
    EXPECT_EQ(server.mSessions[0]->getConnectionState(), TCPConnectionState::SYN_RECEIVED);
    // A flood many times the bound is answered in full and makes nothing.
    Flood(bed, in, 20000, 4 * bound);
    EXPECT_EQ(bed.takeSent().size(), 4 * bound);
    EXPECT_EQ(map.getHalfOpenCount(kListenPort), bound);
    EXPECT_EQ(map.size(), std::size_t(bound) + 1);
  });
}

TEST(TCPLifecycleTest, HalfOpenConnectionsAreBoundedOverAllListeners) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    const TCPSessionMap& map = bed.mTCP->getSessionMap();
    const unsigned perListener = TCPServerSocket::MaxHalfOpenSessions;
    const unsigned listeners = TCPProtocol::MaxHalfOpenSessions / perListener;
    std::vector<std::unique_ptr<RecordingServer>> servers;
    for (unsigned i = 0; i <= listeners; ++i) {
      servers.push_back(std::make_unique<RecordingServer>(in, *bed.mTCP));
      TCPOptions options;
      options.mLocalPort = static_cast<std::uint16_t>(kListenPort + i);
      servers.back()->bind(in, options);
    }
    for (unsigned i = 0; i < listeners; ++i) Flood(bed, in, 10000, perListener, std::uint16_t(kListenPort + i));
    bed.takeSent();
    EXPECT_EQ(map.getStateCount(TCPConnectionState::SYN_RECEIVED), TCPProtocol::MaxHalfOpenSessions);
    // The last listener has no half-open connection, yet its SYN gets a cookie.
    Flood(bed, in, 30000, 1, std::uint16_t(kListenPort + listeners));
    const auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].options, kCookieSynAckOptions);
    EXPECT_TRUE(servers.back()->mSessions.empty());
    for (auto& server : servers) server->unbind(in);
  });
}

// A forged SYN's cookie makes a connection only from the ACK that acknowledges it, sent from
// its four-tuple with the sequence number after the SYN's, within the cookie's time slot or
// the next one. Any other ACK is reset as LISTEN resets an acknowledgment, and makes nothing.
TEST(TCPLifecycleTest, OnlyTheAckOfACookieMakesItsConnection) {
  using std::chrono::seconds;
  struct Case {
    const char* what;
    std::uint16_t ackPort;  // the peer port of the ACK; its SYN came from 50000 + the case's index
    std::uint32_t seqAfterIsn;
    std::int64_t ackAfterCookie;
    seconds late;  // after the SYN, which arrived at the start of a slot
    std::size_t payload;
    bool makes;
  };
  // In order of time: the SYNs all came at once, and a slot ends with no cookie made in it.
  const Case cases[] = {
      {"the cookie's ACK", 0, 1, 1, seconds(0), 0, true},
      {"the cookie's ACK with a request", 0, 1, 1, seconds(1), 100, true},
      {"an acknowledgment number one beyond", 0, 1, 2, seconds(1), 0, false},
      {"an acknowledgment number one short", 0, 1, 0, seconds(1), 0, false},
      {"an acknowledgment number of another", 0, 1, 1 << 20, seconds(1), 0, false},
      {"a sequence number one beyond", 0, 2, 1, seconds(1), 0, false},
      {"another peer port", 40000, 1, 1, seconds(1), 0, false},
      {"late in the next slot", 0, 1, 1, seconds(127), 0, true},
      {"two slots on", 0, 1, 1, seconds(128), 0, false},
  };
  constexpr std::uint32_t kIsn = 77000;
  const Bytes synOptions = {2, 4, 0x05, 0x78, 4, 2, 3, 3, 7, 1};  // MSS 1400, SACK-permitted, scale 7
  TCPTestBed bed;
  const auto t0 = StackTestBed::kReceiveTime;
  ASSERT_EQ(t0.time_since_epoch() % TCPSynCookies::SlotLength, seconds(0));
  std::vector<std::uint32_t> cookies;
  RecordingServer* server = nullptr;
  bed.run([&](Internal in) {
    server = &Listen(bed, in);
    Flood(bed, in, 10000, TCPServerSocket::MaxHalfOpenSessions);
    bed.takeSent();
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      Segment syn = FromPeerPort(static_cast<std::uint16_t>(50000 + i), TCPFlagSYN, kIsn);
      syn.options = synOptions;
      bed.fromPeer(in, syn, t0);
      const auto sent = bed.takeSent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].options, kCookieSynAckOptions);
      cookies.push_back(sent[0].seq);
    }
  });
  const std::size_t made = server->mSessions.size();
  ASSERT_EQ(made, TCPServerSocket::MaxHalfOpenSessions);
  std::size_t expected = made;
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    bed.run([&](Internal in) {
      const std::uint16_t port = c.ackPort ? c.ackPort : static_cast<std::uint16_t>(50000 + i);
      Segment ack = FromPeerPort(port, TCPFlagACK, kIsn + c.seqAfterIsn,
                                 static_cast<std::uint32_t>(cookies[i] + c.ackAfterCookie));
      ack.window = 502;
      ack.payload.assign(c.payload, 9);
      bed.fromPeer(in, ack, t0 + c.late);
      auto sent = bed.takeSent();
      if (!c.makes) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, TCPFlagRST);
        EXPECT_EQ(sent[0].seq, ack.ack);
        EXPECT_EQ(server->mSessions.size(), expected);
        return;
      }
      EXPECT_TRUE(sent.empty());
      ASSERT_EQ(server->mSessions.size(), ++expected);
      auto& session = static_cast<TCP::TCPSessionImpl&>(*server->mSessions.back());
      EXPECT_EQ(session.mRemotePort, port);
      EXPECT_EQ(session.getConnectionState(), TCPConnectionState::ESTABLISHED);
      EXPECT_EQ(bed.mTCP->getSessionMap().find(session.getSessionKey()).get(), &session);
      // The connection picks up where the cookie's SYN-ACK left off: our ISN was the cookie, the
      // peer's MSS went down to a cookie's value, and neither window scaling nor SACK holds.
      const TCP::TransmissionControlBlock& b = session.mControlBlock;
      EXPECT_EQ(std::uint32_t(b.mTxInitialSeq), cookies[i]);
      EXPECT_EQ(std::uint32_t(b.mTxNextSeq), cookies[i] + 1);
      EXPECT_EQ(std::uint32_t(b.mRxNextSeq), kIsn + 1 + c.payload);
      EXPECT_EQ(b.mHeldData.size(), c.payload);
      EXPECT_EQ(b.mSendMss, 1380u);
      EXPECT_FALSE(b.mPeerScalesWindow);
      EXPECT_EQ(b.mSendWindow, 502u);
      EXPECT_EQ(b.getEffectiveAlgorithm(), TCPCongestionAvoidanceAlgorithm::NewRenoWithCubic);
      EXPECT_EQ(server->mSynFlags.back(), TCPFlagSYN);
      // The same ACK again is the connection's, not a second one's.
      bed.fromPeer(in, ack, t0 + c.late);
      sent = bed.takeSent();
      for (const Segment& s : sent) EXPECT_EQ(s.flags, TCPFlagACK);
      EXPECT_EQ(server->mSessions.size(), expected);
    });
  }
  bed.run([&](Internal) {
    EXPECT_EQ(bed.mTCP->getSessionMap().getHalfOpenCount(kListenPort), TCPServerSocket::MaxHalfOpenSessions);
  });
}

TEST(TCPLifecycleTest, ResetOrAbortCompletesAPendingClose) {
  enum class Ending { ResetInFinWait1, ResetInFinWait2, AbortInFinWait1 };
  for (const Ending ending : {Ending::ResetInFinWait1, Ending::ResetInFinWait2, Ending::AbortInFinWait1}) {
    SCOPED_TRACE(static_cast<int>(ending));
    TCPTestBed bed;
    int completions = 0;
    TCP::TCPSessionImpl* session = nullptr;
    bed.run([&](Internal in) {
      session = &bed.established(in, TCPOptions());
      session->close(in, [&](Internal) { ++completions; });
    });
    bed.run([](Internal) {});
    bed.run([&](Internal in) {
      TCP::TCPSessionImpl& s = *session;
      ASSERT_EQ(s.getConnectionState(), TCPConnectionState::FIN_WAIT_1);
      const std::uint32_t finAck = s.mControlBlock.mTxNextSeq;
      if (ending == Ending::ResetInFinWait2) {
        bed.fromPeer(in, ToClient(s, TCPFlagACK, 5001, finAck));
        ASSERT_EQ(s.getConnectionState(), TCPConnectionState::FIN_WAIT_2);
      }
      EXPECT_EQ(completions, 0);
      if (ending == Ending::AbortInFinWait1) {
        s.abort(in);
      } else {
        bed.fromPeer(in, ToClient(s, TCPFlagRST, 5001));
      }
    });
    bed.run([](Internal) {});
    bed.run([&](Internal) {
      EXPECT_EQ(completions, 1);
      EXPECT_EQ(bed.mTCP->getSessionMap().size(), 0u);
    });
  }
}

// SYNs from ever new source addresses, each its own IPv4 session, well past the bound on
// passive IPv4 sessions: the half-open connections of earlier sources keep their sessions
// and complete their handshakes, and what the flood leaves is bounded.
TEST(TCPLifecycleTest, AFloodFromNewAddressesLeavesHalfOpenConnectionsAlone) {
  TCPTestBed bed;
  const auto source = [](unsigned i) {
    return IPv4Address(10, 0, std::uint8_t(1 + (i >> 8)), std::uint8_t(i));
  };
  const auto syn = [&](Internal in, unsigned i) {
    const Segment s = FromPeerPort(static_cast<std::uint16_t>(1024 + i), TCPFlagSYN, 1000);
    bed.receiveIPv4(in, Datagram(source(i), kLocalIP, 6, Encode(s, source(i), kLocalIP)));
  };
  constexpr unsigned kGood = 16;
  const unsigned flood = 3 * IPv4Protocol::MaxPassiveSessions;
  bed.run([&](Internal in) {
    bed.mIPv4->reconfigure(in, kLocalIP, kGatewayIP, IPv4Address(255, 0, 0, 0));
    RecordingServer& server = Listen(bed, in);
    for (unsigned i = 0; i < kGood; ++i) syn(in, i);
    ASSERT_EQ(server.mSessions.size(), kGood);
    for (unsigned i = kGood; i < kGood + flood; ++i) syn(in, i);
  });
  bed.run([](Internal) {});  // deferred releases
  bed.run([&](Internal in) {
    EXPECT_LE(bed.mIPv4->getSessionCount(in), IPv4Protocol::MaxPassiveSessions + 1);
    const auto& sessions = bed.mServer->mSessions;
    for (unsigned i = 0; i < kGood; ++i) {
      auto& s = static_cast<TCP::TCPSessionImpl&>(*sessions[i]);
      ASSERT_EQ(s.getConnectionState(), TCPConnectionState::SYN_RECEIVED) << i;
      Segment ack = FromPeerPort(static_cast<std::uint16_t>(1024 + i), TCPFlagACK, 1001, s.mControlBlock.mTxNextSeq);
      bed.receiveIPv4(in, Datagram(source(i), kLocalIP, 6, Encode(ack, source(i), kLocalIP)));
      EXPECT_EQ(s.getConnectionState(), TCPConnectionState::ESTABLISHED) << i;
    }
  });
}
