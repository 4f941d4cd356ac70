/*
 * Tests run the TCP layer inside a TCPTestBed. Each bed.run callback gets an Internal token.
 * fromPeer and fromPeerRaw inject segments, and takeSent drains what the layer transmitted. The
 * tests cover resets for segments that find no connection, listener and client handshakes, SYN
 * option sets per congestion-avoidance setting, checksum and length error counters, four-tuple
 * collisions, ephemeral port allocation and the size of the first data flight. Many tests run an
 * empty callback after setup and call takeSent before the segment under test, so earlier output is
 * not mistaken for the answer.
 */
#include "TCPTestBed.h"
#include "TCP/TransmissionControl.h"

#include <Calverin/Stack/TCPExceptions.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {
constexpr std::uint16_t kListenPort = 80;
const Bytes kSynOptions = {2, 4, 5, 0xb4, 3, 3, 7, 1, 4, 2, 1, 1};
// These are kSynOptions without its last four bytes; a SYN-ACK or client SYN without SACK carries
// them.
const Bytes kNewRenoSynOptions = {2, 4, 5, 0xb4, 3, 3, 7, 1};

// Builds a segment for a local port; seq defaults to 1000 and ack to 0, and the source side keeps
// the Segment defaults.
Segment ToPort(std::uint16_t port, std::uint8_t flags, std::uint32_t seq = 1000, std::uint32_t ack = 0) {
  Segment s;
  s.destinationPort = port;
  s.flags = flags;
  s.seq = seq;
  s.ack = ack;
  return s;
}
}  // namespace

// Port 9999 has no listener. The SYN is answered with seq 0 and ack 1001, its seq plus one for the
// SYN. The ACK with data is reset using its own ack 777777 as seq. The RST gets no answer, so two
// segments go out.
TEST(TCPLayerTest, StraySegmentsGetTheirResets) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    bed.fromPeer(in, ToPort(9999, TCPFlagSYN, 1000));
    Segment data = ToPort(9999, TCPFlagACK, 1000, 777777);
    data.payload.assign(100, 1);
    bed.fromPeer(in, data);
    bed.fromPeer(in, ToPort(9999, TCPFlagRST, 1000));
  });
  const auto sent = bed.takeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].flags, 0x14);
  EXPECT_EQ(sent[0].seq, 0u);
  EXPECT_EQ(sent[0].ack, 1001u);
  EXPECT_EQ(sent[0].window, 0);
  EXPECT_EQ(sent[0].sourcePort, 9999);
  EXPECT_EQ(sent[0].destinationPort, TCPTestBed::kPeerPort);
  EXPECT_EQ(sent[1].flags, 0x04);
  EXPECT_EQ(sent[1].seq, 777777u);
  EXPECT_EQ(sent[1].ack, 0u);
}

TEST(TCPLayerTest, ListenerSeesItsSessionBeforeTheSyn) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    TCPOptions options;
    options.mLocalPort = kListenPort;
    RecordingServer& server = bed.listen(in, options);
    Segment syn = ToPort(kListenPort, TCPFlagSYN, 1000);
    syn.options = {2, 4, 5, 0xb4, 4, 2};
    bed.fromPeer(in, syn);
    // mStateAtCreation records the session's state when the listener was told of it, before the
    // SYN was applied.
    ASSERT_EQ(server.mSessions.size(), 1u);
    // The listener saw the session before it took the SYN.
    EXPECT_EQ(server.mStateAtCreation[0], TCPConnectionState::CLOSED);
    EXPECT_EQ(server.mSessions[0]->getConnectionState(), TCPConnectionState::SYN_RECEIVED);
    // A second server binding the same local port must throw.
    EXPECT_THROW(RecordingServer(in, *bed.mTCP).bind(in, options), TCPPortNumberAlreadyUsed);
  });
  bed.run([](Internal) {});
  const auto sent = bed.takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].flags, TCPFlagSYN | TCPFlagACK);
  // 1001 acknowledges the peer's seq 1000 plus one for its SYN.
  EXPECT_EQ(sent[0].ack, 1001u);
  EXPECT_EQ(sent[0].window, 65535);
  EXPECT_EQ(sent[0].options, kSynOptions);
}

// A segment that finds no connection: in CLOSED (no listener) anything but a reset is reset
// (RFC 9293 §3.10.7.1); in LISTEN a reset is dropped, an acknowledgment reset, a SYN without
// FIN opens whatever its ECN, PSH and URG bits say, and the rest is dropped (§3.10.7.2). A
// segment that finds its connection goes to it, listener or not.
TEST(TCPLayerTest, SegmentsFollowTheListenerTable) {
  // ToConnection means the segment reached an established connection: its received counter grew
  // and nothing with RST or SYN went out.
  enum class Answer { Nothing, Reset, ResetAck, SynAck, ToConnection };
  // Closed has no listener, Listen has one, ListenWithConnection also has a connection accepted
  // through it, and Connection has a client-side connection without a listener; Places counts the
  // columns of answers.
  enum Where { Closed, Listen, ListenWithConnection, Connection, Places };
  constexpr std::uint8_t ECE = 0x40, CWR = 0x80;
  struct Case {
    const char* what;
    std::uint8_t flags;
    std::size_t payload;
    Answer answers[Places];
  };
  using A = Answer;
  const Case cases[] = {
      {"RST", TCPFlagRST, 0, {A::Nothing, A::Nothing, A::ToConnection, A::ToConnection}},
      {"RST,ACK", TCPFlagRST | TCPFlagACK, 0, {A::Nothing, A::Nothing, A::ToConnection, A::ToConnection}},
      {"ACK", TCPFlagACK, 0, {A::Reset, A::Reset, A::ToConnection, A::ToConnection}},
      {"ACK with data", TCPFlagACK | TCPFlagPSH, 100, {A::Reset, A::Reset, A::ToConnection, A::ToConnection}},
      {"SYN,ACK", TCPFlagSYN | TCPFlagACK, 0, {A::Reset, A::Reset, A::ToConnection, A::ToConnection}},
      {"FIN,ACK", TCPFlagFIN | TCPFlagACK, 0, {A::Reset, A::Reset, A::ToConnection, A::ToConnection}},
      {"SYN", TCPFlagSYN, 0, {A::ResetAck, A::SynAck, A::ToConnection, A::ToConnection}},
      {"SYN,ECE,CWR", TCPFlagSYN | ECE | CWR, 0, {A::ResetAck, A::SynAck, A::ToConnection, A::ToConnection}},
      {"SYN,PSH", TCPFlagSYN | TCPFlagPSH, 0, {A::ResetAck, A::SynAck, A::ToConnection, A::ToConnection}},
      {"SYN,URG", TCPFlagSYN | TCPFlagURG, 0, {A::ResetAck, A::SynAck, A::ToConnection, A::ToConnection}},
      {"SYN,FIN", TCPFlagSYN | TCPFlagFIN, 0, {A::ResetAck, A::Nothing, A::ToConnection, A::ToConnection}},
      {"FIN", TCPFlagFIN, 0, {A::ResetAck, A::Nothing, A::ToConnection, A::ToConnection}},
      {"no flags", 0, 0, {A::ResetAck, A::Nothing, A::ToConnection, A::ToConnection}},
      {"no flags with data", 0, 10, {A::ResetAck, A::Nothing, A::ToConnection, A::ToConnection}},
  };
  // The connection setups make kSeq the next sequence number expected, so test segments at kSeq
  // fall in the window; kAck serves as the seq of a plain reset.
  constexpr std::uint32_t kSeq = 424242, kAck = 777777;
  for (const Case& c : cases) {
    for (int where = Closed; where < Places; ++where) {
      SCOPED_TRACE(std::string(c.what) + " at place " + std::to_string(where));
      TCPTestBed bed;
      RecordingServer* server = nullptr;
      TCPSession* connection = nullptr;
      std::uint16_t port = kListenPort;
      bed.run([&](Internal in) {
        if (where != Closed && where != Connection) {
          TCPOptions options;
          options.mLocalPort = kListenPort;
          server = &bed.listen(in, options);
        }
        if (where == ListenWithConnection) {
          // The SYN at kSeq - 1 uses one sequence number, so the accepted connection expects kSeq
          // next.
          bed.fromPeer(in, ToPort(kListenPort, TCPFlagSYN, kSeq - 1));
          // The ISS is read from the SYN-ACK so that the completing ACK can acknowledge ISS + 1.
          const std::uint32_t iss = bed.takeSent().at(0).seq;
          bed.fromPeer(in, ToPort(kListenPort, TCPFlagACK, kSeq, iss + 1));
          connection = server->mSessions.at(0).get();
        } else if (where == Connection) {
          connection = &bed.established(in, TCPOptions(), kSeq - 1);
          // A client-side connection has its own local port, so the test segment is sent there
          // instead of to kListenPort.
          port = connection->mTCPOptions.mLocalPort;
        }
      });
      bed.run([](Internal) {});
      bed.takeSent();
      std::int64_t received = 0;
      bed.run([&](Internal in) {
        if (connection) {
          ASSERT_EQ(connection->getConnectionState(), TCPConnectionState::ESTABLISHED);
          // The count before the segment arrives lets ToConnection require exactly one more.
          received = connection->mCumulativeSnapshot->segmentsReceived;
        }
        Segment segment = ToPort(port, c.flags, kSeq, kAck);
        segment.payload.assign(c.payload, 7);
        bed.fromPeer(in, segment);
      });
      bed.run([](Internal) {});
      const auto sent = bed.takeSent();
      // Only sessions accepted by the listener are counted; without a listener this is 0.
      const std::size_t sessions = server ? server->mSessions.size() : 0;
      // Nothing but a SYN-ACK leaves a session behind where there was no connection.
      if (!connection) bed.run([&](Internal) { EXPECT_EQ(bed.mTCP->getSessionMap().size(), sessions); });
      switch (c.answers[where]) {
        case A::Nothing:
          EXPECT_TRUE(sent.empty());
          EXPECT_EQ(sessions, 0u);
          break;
        case A::Reset:
          ASSERT_EQ(sent.size(), 1u);
          EXPECT_EQ(sent[0].flags, TCPFlagRST);
          // A plain reset takes the incoming ack as its seq and acknowledges nothing.
          EXPECT_EQ(sent[0].seq, kAck);
          EXPECT_EQ(sent[0].ack, 0u);
          EXPECT_EQ(sessions, 0u);
          break;
        case A::ResetAck: {
          // SYN and FIN each take one sequence number besides the payload: "SYN,FIN" expects ack
          // 424244, and "no flags with data" expects 424252.
          const std::uint32_t length = static_cast<std::uint32_t>(c.payload) + ((c.flags & TCPFlagSYN) ? 1 : 0) +
                                       ((c.flags & TCPFlagFIN) ? 1 : 0);
          ASSERT_EQ(sent.size(), 1u);
          EXPECT_EQ(sent[0].flags, TCPFlagRST | TCPFlagACK);
          EXPECT_EQ(sent[0].seq, 0u);
          EXPECT_EQ(sent[0].ack, kSeq + length);
          break;
        }
        case A::SynAck:
          // We take no part in ECN: ECE and CWR stay clear (RFC 3168 §6.1.1).
          ASSERT_EQ(sent.size(), 1u);
          EXPECT_EQ(sent[0].flags, TCPFlagSYN | TCPFlagACK);
          EXPECT_EQ(sent[0].ack, kSeq + 1);
          EXPECT_EQ(sessions, 1u);
          break;
        case A::ToConnection:
          for (const Segment& s : sent) EXPECT_FALSE(s.flags & (TCPFlagRST | TCPFlagSYN)) << int(s.flags);
          bed.run([&](Internal) { EXPECT_EQ(connection->mCumulativeSnapshot->segmentsReceived, received + 1); });
          // Only the ListenWithConnection connection was accepted through the listener, so only it
          // counts a session there.
          EXPECT_EQ(sessions, where == ListenWithConnection ? 1u : 0u);
          break;
      }
    }
  }
}

// Every such SYN falls back, yet a flood of them writes only a capped number of lines.
TEST(TCPLayerTest, SynWithoutSackPermittedMakesTheServerUseNewReno) {
  LogCapture log(Logging::WARNING);
  // Resetting the shared limiter keeps lines logged by earlier tests from counting against this
  // one.
  TCP::TransmissionControl::GetSackFallbackLog().reset();
  constexpr int kSyns = 50;
  TCPTestBed bed;
  bed.run([&](Internal in) {
    TCPOptions options;
    options.mLocalPort = kListenPort;
    bed.listen(in, options);
    for (int i = 0; i < kSyns; ++i) {
      Segment syn = ToPort(kListenPort, TCPFlagSYN, 1000);
      // Distinct source ports make each SYN a new four-tuple, so each one opens its own session.
      syn.sourcePort = static_cast<std::uint16_t>(40000 + i);
      syn.options = {2, 4, 5, 0xb4};
      bed.fromPeer(in, syn);
    }
  });
  const std::string line =
      "TCPServer will use NewRenoWithCubic instead of SACKWithCubic because incoming SYN does not have "
      "sack-permitted option set.";
  const auto texts = log.texts();
  const auto lines = std::count(texts.begin(), texts.end(), line);
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 2 * static_cast<long>(LogLimiter::kBurst));  // a window may end meanwhile
  const auto sent = bed.takeSent();
  // The cap limits only logging: each SYN still gets a SYN-ACK, and every SYN-ACK carries the
  // options without SACK.
  ASSERT_EQ(sent.size(), std::size_t(kSyns));
  for (const auto& synAck : sent) EXPECT_EQ(synAck.options, kNewRenoSynOptions);
}

TEST(TCPLayerTest, ClientSynOptionsFollowTheSettings) {
  struct Case {
    TCPCongestionAvoidanceAlgorithm algorithm;
    bool scaling;
    std::uint16_t mss;
    Bytes options;
  };
  const Case cases[] = {
      {TCPCongestionAvoidanceAlgorithm::SACKWithCubic, true, 0, kSynOptions},
      {TCPCongestionAvoidanceAlgorithm::SACK, true, 0, kSynOptions},
      {TCPCongestionAvoidanceAlgorithm::NewReno, true, 0, kNewRenoSynOptions},
      {TCPCongestionAvoidanceAlgorithm::None, false, 0, {2, 4, 5, 0xb4, 3, 3, 0, 1}},
      {TCPCongestionAvoidanceAlgorithm::NewRenoWithCubic, true, 1000, {2, 4, 3, 0xe8, 3, 3, 7, 1}},
  };
  for (const Case& c : cases) {
    TCPTestBed bed;
    bed.run([&](Internal in) {
      TCPOptions options;
      options.mCongestionAvoidanceAlgorithm = c.algorithm;
      options.mWindowScaleEnabled = c.scaling;
      options.mMaximumSegmentSize = c.mss;
      bed.client(in, options).open(in, [](Internal, std::future<TCPSession&>) {});
    });
    const auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCPFlagSYN);
    EXPECT_EQ(sent[0].ack, 0u);
    EXPECT_EQ(sent[0].window, 65535);
    EXPECT_EQ(sent[0].options, c.options);
  }
}

TEST(TCPLayerTest, HandshakeResetsAndTheReceiveWindow) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    TCP::TCPSessionImpl& s = bed.client(in, TCPOptions());
    std::vector<std::string> outcomes;
    s.open(in, [&](Internal, std::future<TCPSession&> f) {
      try {
        f.get();
        outcomes.push_back("established");
      } catch (const std::exception& e) {
        outcomes.push_back(e.what());
      }
    });
    // Read before any answer, so the later SYN-ACKs can acknowledge exactly ISS or ISS + 1.
    const std::uint32_t iss = s.mControlBlock.mTxInitialSeq;
    bed.takeSent();
    // A SYN-ACK acknowledging the ISS itself is answered with a RST carrying that number.
    Segment bad = ToPort(1234, TCPFlagSYN | TCPFlagACK, 5000, iss);
    bed.fromPeer(in, bad);
    auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCPFlagRST);
    EXPECT_EQ(sent[0].seq, iss);
    EXPECT_EQ(s.getConnectionState(), TCPConnectionState::SYN_SENT);
    // A RST without ACK in SYN_SENT is ignored.
    bed.fromPeer(in, ToPort(1234, TCPFlagRST, 0));
    EXPECT_EQ(s.getConnectionState(), TCPConnectionState::SYN_SENT);
    // Acknowledging ISS + 1 completes the handshake and resolves the open callback once.
    bed.fromPeer(in, ToPort(1234, TCPFlagSYN | TCPFlagACK, 5000, iss + 1));
    EXPECT_EQ(s.getConnectionState(), TCPConnectionState::ESTABLISHED);
    EXPECT_EQ(outcomes, std::vector<std::string>{"established"});
    // Outside the window: discarded; at RCV.NXT: reset.
    bed.fromPeer(in, ToPort(1234, TCPFlagRST, 5001 + 8388480));
    EXPECT_FALSE(s.isReset());
    bed.fromPeer(in, ToPort(1234, TCPFlagRST, 5001));
    EXPECT_TRUE(s.isReset());
    EXPECT_EQ(s.getConnectionState(), TCPConnectionState::CLOSED);
    // A reset connection also leaves the session map.
    EXPECT_EQ(bed.mTCP->getSessionMap().size(), 0u);
  });
}

TEST(TCPLayerTest, SynSentResetsAStrayAckAndDropsWhatIsNotASyn) {
  // The ACK a peer's old connection in TIME_WAIT sends for our SYN acknowledges something
  // else: it is reset with its own acknowledgement number as the sequence number.
  struct Case {
    const char* what;
    std::uint8_t flags;
    std::int64_t ackFromIss;  // the acknowledgement number less the ISS
    bool reset;
  };
  const Case cases[] = {
      {"ack of the ISS", TCPFlagACK, 0, true},
      {"ack past SND.NXT", TCPFlagACK, 2, true},
      {"old connection's ack", TCPFlagACK, -123456789, true},
      {"old connection's FIN", TCPFlagFIN | TCPFlagACK, 77777, true},
      {"ack of our SYN without SYN", TCPFlagACK, 1, false},
      {"no control bits", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCPTestBed bed;
    bed.run([&](Internal in) {
      TCP::TCPSessionImpl& s = bed.client(in, TCPOptions());
      bool established = false;
      s.open(in, [&](Internal, std::future<TCPSession&> f) { established = (f.get(), true); });
      const std::uint32_t iss = s.mControlBlock.mTxInitialSeq;
      bed.takeSent();
      // The unsigned conversion wraps, so -123456789 yields an ack below the ISS modulo 2^32.
      const std::uint32_t ack = static_cast<std::uint32_t>(iss + c.ackFromIss);
      bed.fromPeer(in, ToPort(1234, c.flags, 424242, ack));
      const auto sent = bed.takeSent();
      if (c.reset) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, TCPFlagRST);
        EXPECT_EQ(sent[0].seq, ack);
      } else {
        EXPECT_TRUE(sent.empty());
      }
      EXPECT_EQ(s.getConnectionState(), TCPConnectionState::SYN_SENT);
      EXPECT_FALSE(s.isReset());
      // The attempt goes on: the peer's SYN-ACK still completes it.
      bed.fromPeer(in, ToPort(1234, TCPFlagSYN | TCPFlagACK, 5000, iss + 1));
      EXPECT_EQ(s.getConnectionState(), TCPConnectionState::ESTABLISHED);
      EXPECT_TRUE(established);
    });
  }
}

TEST(TCPLayerTest, RefusedOpenAndAbort) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    TCP::TCPSessionImpl& refused = bed.client(in, TCPOptions());
    std::string outcome;
    refused.open(in, [&](Internal, std::future<TCPSession&> f) {
      try {
        f.get();
      } catch (const std::exception& e) {
        outcome = e.what();
      }
    });
    // A RST,ACK acknowledging ISS + 1 in SYN_SENT fails the open with TCPConnectionRefused.
    bed.fromPeer(in, ToPort(1234, TCPFlagRST | TCPFlagACK, 0, refused.mControlBlock.mTxInitialSeq + 1));
    EXPECT_EQ(outcome, "TCPConnectionRefused");
    bed.takeSent();
    TCPOptions other;
    other.mLocalPort = 1235;
    // A second session on local port 1235 is established so that the map holds exactly one
    // session: the refused one is gone.
    bed.established(in, other);
  });
  bed.run([](Internal) {});
  bed.takeSent();
  bed.run([&](Internal in) {
    auto sessions = bed.mTCP->getSessionMap().getSessionsCopy();
    ASSERT_EQ(sessions.size(), 1u);
    // SND.NXT is read before abort, because the abort's RST must carry it as its seq.
    const std::uint32_t next = static_cast<TCP::TCPSessionImpl&>(*sessions[0]).mControlBlock.mTxNextSeq;
    sessions[0]->abort(in);
    const auto sent = bed.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, TCPFlagRST);
    EXPECT_EQ(sent[0].seq, next);
    EXPECT_EQ(sent[0].ack, 0u);
    EXPECT_EQ(sent[0].window, 0);
  });
}

TEST(TCPLayerTest, RejectedSegmentsAreCounted) {
  LogCapture log(Logging::WARNING);
  TCPTestBed bed;
  bed.run([&](Internal in) {
    Bytes tcp = Encode(ToPort(9999, TCPFlagSYN), IPAddress(kPeerIP), IPAddress(kLocalIP));
    // Byte 16 is the first checksum byte of the TCP header, so every copy fails verification.
    tcp[16] ^= 0xff;
    for (int i = 0; i < 101; ++i) bed.fromPeerRaw(in, tcp);
    Bytes shortOffset = Encode(ToPort(9999, TCPFlagSYN), IPAddress(kPeerIP), IPAddress(kLocalIP));
    shortOffset[12] = 0x40;  // a data offset of 4 words
    bed.fromPeerRaw(in, shortOffset);
    Bytes cut = Encode(ToPort(9999, TCPFlagSYN), IPAddress(kPeerIP), IPAddress(kLocalIP));
    cut[12] = 0x60;  // says 24 bytes, has 20
    bed.fromPeerRaw(in, cut);
    // All 101 bad checksums are counted, though the log check below expects only 100 warning
    // lines.
    EXPECT_EQ(bed.mTCP->getErrorCount(TCPError::BadChecksum), 101u);
    // Both the four-word data offset and the header cut short are counted as ShortSegment.
    EXPECT_EQ(bed.mTCP->getErrorCount(TCPError::ShortSegment), 2u);
  });
  const auto texts = log.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), " Reject packet with invalid checksum"), 100);
  EXPECT_TRUE(bed.takeSent().empty());
}

TEST(TCPLayerTest, SecondOpenOfAFourTupleFails) {
  TCPTestBed bed;
  std::vector<std::string> outcomes;
  bed.run([&](Internal in) {
    // The peer's MAC is learned first, so createSession can reach the peer.
    bed.learn(in, kPeerIP, kPeerMAC);
    TCPOptions options;
    options.mLocalPort = 2000;
    // A fixed local port makes both calls use the same four-tuple; the second must fail with
    // TCPAlreadyConnected and leave one session.
    for (int i = 0; i < 2; ++i)
      bed.mTCP->createSession(in, IPAddress(kPeerIP), TCPTestBed::kPeerPort, options,
                              [&](Internal, std::future<TCPSession&> f) {
                                try {
                                  f.get();
                                  outcomes.push_back("created");
                                } catch (const std::exception& e) {
                                  outcomes.push_back(e.what());
                                }
                              });
  });
  bed.run([](Internal) {});
  bed.run([&](Internal) {
    EXPECT_EQ(bed.mTCP->getSessionMap().size(), 1u);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"created", "TCPAlreadyConnected"}));
  });
}

TEST(TCPLayerTest, EphemeralPortsCoverTheRangeOnce) {
  // The index is a process-wide static, so it is saved here and restored at the end for other
  // tests.
  const std::uint16_t start = TCPProtocol::sPortNumberIndex.load();
  std::set<std::uint16_t> ports;
  for (std::size_t i = 0; i < TCPProtocol::PortNumberCount; ++i) {
    TCPProtocol::sPortNumberIndex = static_cast<std::uint16_t>(i);
    ports.insert(TCPProtocol::NextEphemeralPort());
  }
  // Every index yields a different port, and together they span 1024 to 65535, which is 64512
  // ports.
  EXPECT_EQ(ports.size(), TCPProtocol::PortNumberCount);
  EXPECT_EQ(*ports.begin(), 1024);
  EXPECT_EQ(*ports.rbegin(), 65535);
  // An index equal to PortNumberCount yields the same port as index 0.
  TCPProtocol::sPortNumberIndex = 64512;
  EXPECT_EQ(TCPProtocol::NextEphemeralPort(), TCPProtocol::sPortNumbers[0]);
  TCPProtocol::sPortNumberIndex = 0;
  EXPECT_EQ(TCPProtocol::NextEphemeralPort(), TCPProtocol::sPortNumbers[0]);
  TCPProtocol::sPortNumberIndex = start;
}

TEST(TCPLayerTest, FirstFlightIsTenFullSegments) {
  TCPTestBed bed;
  TestSocket source(100000);
  TCP::TCPSessionImpl* session = nullptr;
  bed.run([&](Internal in) { session = &bed.established(in, TCPOptions()); });
  bed.run([](Internal) {});
  bed.run([&](Internal in) {
    TCP::TCPSessionImpl& s = *session;
    bed.takeSent();
    // The session reads from source, which is declared after bed and so is destroyed first; the
    // session's pointer to it is cleared before the callback ends.
    s.mControlBlock.setDataSource(in, &source);
    s.flush(in);
    const auto sent = bed.takeSent();
    // With 100000 bytes available, the first flush must send exactly ten segments of 1460 bytes
    // each.
    ASSERT_EQ(sent.size(), 10u);
    for (const Segment& seg : sent) EXPECT_EQ(seg.payload.size(), 1460u);
    s.mControlBlock.setDataSource(in, nullptr);
  });
}
