// The client socket with the test bed as its peer: it takes its session only at
// establishment, queues and collects bytes across the threads, serves one waiting reader,
// ends its data on shutdown, and answers what still waits when it goes.
#include "TCPTestBed.h"

#include <Calverin/Stack/TCPClientSocket.h>
#include <Calverin/Stack/TCPExceptions.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

constexpr std::uint32_t kPeerIsn = 7000;

// What a callback received: the text, or the failure's what().
struct Outcome {
  std::shared_ptr<std::promise<std::string>> promise = std::make_shared<std::promise<std::string>>();
  std::shared_future<std::string> future = promise->get_future().share();

  TCPClientSocket::ReadCallback reader() {
    auto p = promise;
    return [p](Internal, std::future<std::string> f) {
      try {
        p->set_value(f.get());
      } catch (const std::exception& e) {
        p->set_value(std::string("failed: ") + e.what());
      }
    };
  }
  TCPClientSocket::ConnectCallback connector() {
    auto p = promise;
    return [p](Internal, std::future<TCPSession&> f) {
      try {
        f.get();
        p->set_value("connected");
      } catch (const std::exception& e) {
        p->set_value(std::string("failed: ") + e.what());
      }
    };
  }
  bool ready() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  std::string get() const {
    return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get() : "<none>";
  }
};

class ClientSocketTest : public ::testing::Test {
 protected:
  ClientSocketTest() {
    bed.run([&](Internal in) { bed.learn(in, kPeerIP, kPeerMAC); });
    socket = std::make_unique<TCPClientSocket>(*bed.mTCP);
  }
  ~ClientSocketTest() override { socket.reset(); }

  // Segments the host sent, waiting up to a second for at least one.
  std::vector<Segment> sentSoon() {
    for (int i = 0; i < 200; ++i) {
      bed.run([](Internal) {});
      auto sent = bed.takeSent();
      if (!sent.empty()) return sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }

  // Starts the connection; returns the SYN.
  Segment startConnect(Outcome& outcome) {
    bed.run([&](Internal in) { socket->connect_async(in, kPeerIP, TCPTestBed::kPeerPort, 0, outcome.connector()); });
    const auto sent = sentSoon();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? Segment() : sent.front();
  }

  // Through the handshake; the host's next sequence number.
  std::uint32_t establish() {
    Outcome outcome;
    mSyn = startConnect(outcome);
    EXPECT_EQ(socket->getConnectionState(), TCPConnectionState::CLOSED) << "no session before establishment";
    peer(TCPFlagSYN | TCPFlagACK, kPeerIsn, mSyn.seq + 1, {}, {2, 4, 5, 0xb4});
    EXPECT_EQ(outcome.get(), "connected");
    mPeerNext = kPeerIsn + 1;
    return mSyn.seq + 1;
  }

  void peer(std::uint8_t flags, std::uint32_t seq, std::uint32_t ack, const std::string& data = {},
            const Bytes& options = {}) {
    Segment s;
    s.destinationPort = mSyn.sourcePort;
    s.flags = flags;
    s.seq = seq;
    s.ack = ack;
    s.options = options;
    s.payload.assign(data.begin(), data.end());
    bed.run([&](Internal in) { bed.fromPeer(in, s); });
  }
  // In-order data from the peer.
  void peerSends(const std::string& data) {
    peer(TCPFlagACK | TCPFlagPSH, mPeerNext, mSyn.seq + 1, data);
    mPeerNext += static_cast<std::uint32_t>(data.size());
  }

  TCPTestBed bed;
  std::unique_ptr<TCPClientSocket> socket;
  Segment mSyn;
  std::uint32_t mPeerNext = 0;
};

}  // namespace

TEST_F(ClientSocketTest, BytesQueuedBeforeEstablishmentLeaveAfterIt) {
  EXPECT_TRUE(socket->isEOF());
  EXPECT_EQ(socket->write(std::string("early")), 5u);
  establish();
  EXPECT_EQ(socket->getConnectionState(), TCPConnectionState::ESTABLISHED);
  EXPECT_FALSE(socket->isEOF());
  std::string payload;
  for (const Segment& s : sentSoon()) payload.append(s.payload.begin(), s.payload.end());
  EXPECT_EQ(payload, "early");
}

// Long writes are taken over whole, short ones copied into the room of the piece before: the
// bytes leave in the order written, across pieces of both kinds, the shutdown's FIN after them.
TEST_F(ClientSocketTest, LongAndShortWritesLeaveInTheirOrder) {
  std::string expected;
  auto queue = [&](std::size_t length, char c, bool moved) {
    std::string piece(length, c);
    expected += piece;
    const std::size_t queued = moved ? socket->write(std::move(piece)) : socket->write(piece);
    EXPECT_EQ(queued, length);
  };
  queue(20000, 'a', true);   // taken over
  queue(3, 'b', true);       // short: copied although moved
  EXPECT_EQ(socket->write("cd"), 2u);
  expected += "cd";
  queue(70000, 'e', false);  // long but copied: a piece of its own
  queue(1, 'f', false);
  queue(16384, 'g', true);
  queue(0, 'h', true);
  const std::uint32_t first = establish();
  socket->shutdown();
  std::string payload;
  bool fin = false;
  for (int round = 0; round < 200 && !fin; ++round) {
    const auto sent = sentSoon();
    if (sent.empty()) break;
    for (const Segment& s : sent) {
      ASSERT_EQ(s.seq, first + payload.size()) << "in order, nothing sent twice";
      payload.append(s.payload.begin(), s.payload.end());
      fin = fin || (s.flags & TCPFlagFIN);
    }
    peer(TCPFlagACK, mPeerNext, first + static_cast<std::uint32_t>(payload.size()) + (fin ? 1 : 0));
  }
  EXPECT_TRUE(fin);
  EXPECT_EQ(payload.size(), expected.size());
  EXPECT_TRUE(payload == expected);
}

TEST_F(ClientSocketTest, OneWaitingReaderGetsTheNextDeliveryAndLaterBytesWait) {
  establish();
  Outcome first, second;
  socket->receive_async(first.reader());
  socket->receive_async(second.reader());
  EXPECT_EQ(second.get(), "failed: Read callback already registered.");
  EXPECT_FALSE(first.ready());
  peerSends("one");
  peerSends("two");
  EXPECT_EQ(first.get(), "one");
  Outcome third;
  socket->receive_async(third.reader());
  EXPECT_EQ(third.get(), "two") << "buffered bytes go at once";
  peerSends("x");
  EXPECT_EQ(socket->read_some(), "x");
  EXPECT_EQ(socket->read_some(), "");
}

TEST_F(ClientSocketTest, ThePeersFinEndsAWaitingReadAndAnswersLaterOnesAtOnce) {
  establish();
  peerSends("tail");
  Outcome waiting;
  socket->receive_async(waiting.reader());
  EXPECT_EQ(waiting.get(), "tail");
  Outcome atFin;
  socket->receive_async(atFin.reader());
  peer(TCPFlagFIN | TCPFlagACK, mPeerNext, mSyn.seq + 1);
  EXPECT_EQ(atFin.get(), "");
  EXPECT_TRUE(socket->isEOF());
  Outcome after;
  socket->receive_async(after.reader());
  EXPECT_EQ(after.get(), "");
}

// Whoever heard a read end at the peer's FIN finds the state that FIN led to, though the
// stack answers the read before it moves the state on: the reader here keeps the stack
// busy meanwhile, as a loaded core may.
TEST_F(ClientSocketTest, WhoeverHeardTheReadEndAtTheFinFindsCloseWait) {
  establish();
  std::promise<void> heard;
  socket->receive_async([&heard](Internal, std::future<std::string> f) {
    EXPECT_EQ(f.get(), "");
    heard.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  std::thread fin([&] { peer(TCPFlagFIN | TCPFlagACK, mPeerNext, mSyn.seq + 1); });
  ASSERT_EQ(heard.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(socket->getConnectionState(), TCPConnectionState::CLOSE_WAIT);
  fin.join();
}

TEST_F(ClientSocketTest, ShutdownOfAnIdleSocketSendsTheFinAndRefusesWrites) {
  const std::uint32_t next = establish();
  sentSoon();
  socket->shutdown();
  bool fin = false;
  for (const Segment& s : sentSoon()) fin = fin || (s.flags & TCPFlagFIN);
  EXPECT_TRUE(fin);
  EXPECT_EQ(socket->write(std::string("late")), 0u);
  peer(TCPFlagACK, mPeerNext, next + 1);
  EXPECT_EQ(socket->getConnectionState(), TCPConnectionState::FIN_WAIT_2);
}

TEST_F(ClientSocketTest, ASecondConnectWhileConnectingIsRefused) {
  Outcome first, second;
  startConnect(first);
  bed.run([&](Internal in) { socket->connect_async(in, kPeerIP, TCPTestBed::kPeerPort, 0, second.connector()); });
  EXPECT_EQ(second.get(), "failed: TCPAlreadyConnected");
  EXPECT_FALSE(first.ready());
}

TEST_F(ClientSocketTest, DestructionAnswersAWaitingReaderAndAbortsAnAttempt) {
  establish();
  Outcome reader;
  socket->receive_async(reader.reader());
  socket.reset();
  EXPECT_EQ(reader.get(), "failed: TCPConnectionAborted");

  socket = std::make_unique<TCPClientSocket>(*bed.mTCP);
  Outcome attempt;
  bed.takeSent();
  startConnect(attempt);
  socket.reset();
  EXPECT_EQ(attempt.get(), "failed: TCPConnectionAborted");
  bool reset = false;
  for (const Segment& s : bed.takeSent()) reset = reset || (s.flags & TCPFlagRST);
  EXPECT_TRUE(reset) << "the attempt still connecting is aborted";
}

TEST_F(ClientSocketTest, CloseGivesUpAnAttemptStillConnectingAndTheSocketConnectsAnew) {
  Outcome attempt;
  startConnect(attempt);
  socket->close();
  EXPECT_EQ(attempt.get(), "failed: TCPConnectionAborted");
  bool reset = false;
  for (const Segment& s : bed.takeSent()) reset = reset || (s.flags & TCPFlagRST);
  EXPECT_TRUE(reset) << "the attempt's connection ends with a reset";
  EXPECT_EQ(socket->getConnectionState(), TCPConnectionState::CLOSED);
  // Nothing of the attempt is left in the way of the next one.
  establish();
  EXPECT_EQ(socket->getConnectionState(), TCPConnectionState::ESTABLISHED);
}
