// Connection lifetimes at the layer's edges: a four-tuple reused while its old connection
// waits in TIME_WAIT, the bound on half-open connections, and closes that a reset or an
// abort completes.
#include "TCPTestBed.h"

#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {
constexpr std::uint16_t kListenPort = 80;
const Bytes kPeerSynOptions = {2, 4, 5, 0xb4, 4, 2};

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

TEST(TCPLifecycleTest, SynBeyondTimeWaitOpensTheFourTupleAnew) {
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
    bed.fromPeer(in, FromPeerPort(5555, TCPFlagSYN, 900000));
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

TEST(TCPLifecycleTest, HalfOpenConnectionsAreBoundedOldestFirst) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    RecordingServer& server = Listen(bed, in);
    const TCPSessionMap& map = bed.mTCP->getSessionMap();
    const unsigned queue = TCPServerSocket::HalfOpenQueueLength;
    for (unsigned i = 0; i < queue; ++i)
      bed.fromPeer(in, FromPeerPort(static_cast<std::uint16_t>(10000 + i), TCPFlagSYN, 1000));
    EXPECT_EQ(bed.takeSent().size(), queue);
    EXPECT_EQ(map.getStateCount(TCPConnectionState::SYN_RECEIVED), queue);
    // The second completes its handshake: a connection is never dropped once established.
    const auto& second = static_cast<TCP::TCPSessionImpl&>(*server.mSessions[1]);
    bed.fromPeer(in, FromPeerPort(10001, TCPFlagACK, 1001, second.mControlBlock.mTxNextSeq));
    ASSERT_EQ(second.getConnectionState(), TCPConnectionState::ESTABLISHED);
    // A SYN beyond the queue is answered; the oldest half-open connection gives way silently.
    bed.fromPeer(in, FromPeerPort(50000, TCPFlagSYN, 1000));
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCPFlagSYN | TCPFlagACK);
    EXPECT_EQ(server.mSessions[0]->getConnectionState(), TCPConnectionState::CLOSED);
    EXPECT_TRUE(server.mSessions[0]->isReset());
    EXPECT_EQ(map.getStateCount(TCPConnectionState::SYN_RECEIVED), queue - 1);
    // The next one passes the established connection by and leaves it be.
    bed.fromPeer(in, FromPeerPort(50001, TCPFlagSYN, 1000));
    EXPECT_EQ(bed.takeSent().size(), 1u);
    EXPECT_EQ(second.getConnectionState(), TCPConnectionState::ESTABLISHED);
    EXPECT_EQ(map.getStateCount(TCPConnectionState::SYN_RECEIVED), queue);
    // The dropped connection's late ACK finds nothing and changes nothing.
    bed.fromPeer(in, FromPeerPort(10000, TCPFlagACK, 1001, 1));
    EXPECT_TRUE(bed.takeSent().empty());
    EXPECT_EQ(map.size(), std::size_t(queue) + 1);
    // A flood many times the queue keeps it at its length, and what it leaves behind ends.
    for (unsigned i = 0; i < 4 * queue; ++i)
      bed.fromPeer(in, FromPeerPort(static_cast<std::uint16_t>(20000 + i), TCPFlagSYN, 1000));
    EXPECT_EQ(map.getStateCount(TCPConnectionState::SYN_RECEIVED), queue);
    EXPECT_EQ(map.size(), std::size_t(queue) + 1);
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
