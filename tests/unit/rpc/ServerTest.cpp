/*
 * Exercises the RPC Server over real loopback TCP connections: command registration, listen
 * failures, typed commands, timer ticks, session endings and their clean-ups, and the framing of
 * many requests on one connection. Each test starts the server through RunningServer on its own
 * thread and talks to it with blocking Boost.Asio sockets. Requests are MessageProtocol::Message
 * frames around a serialized (name, arguments) tuple. Call and Reply read a 12-byte header, take
 * the body length from it, and decode the body into a list whose second child is the command's
 * result.
 */
#include <Calverin/RPC/Compression.h>
#include <Calverin/RPC/Exception.h>
#include <Calverin/RPC/MessageProtocol/Message.h>
#include <Calverin/RPC/Serialization.h>
#include <Calverin/RPC/Server.h>

#include "RunningServer.h"

#include "LogCapture.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace Calverin;
using namespace Calverin::RPC;
using boost::asio::ip::tcp;

namespace {

using Tag = Testing::RPCTag;
using Running = Testing::RunningServer;
using Testing::Eventually;

// Sends one request and blocks for one reply. Unlike Reply, it does not check the compression
// flag, so the commands it calls here must answer uncompressed.
RecursiveAttribute Call(tcp::socket& socket, const std::string& name, const RecursiveAttribute& args) {
  const MessageProtocol::Message request(Serialize(Pack(std::make_tuple(name, args))));
  boost::asio::write(socket, boost::asio::buffer(request.data()));
  char header[12];
  boost::asio::read(socket, boost::asio::buffer(header));
  std::uint32_t total;
  // The last four header bytes hold the frame's total length in network order, header included, so
  // the body is that length minus 12.
  std::memcpy(&total, header + 8, 4);
  std::string body(ntohl(total) - 12, '\0');
  boost::asio::read(socket, boost::asio::buffer(&body[0], body.size()));
  return Deserialize(body);
}

// Ticks arrive on the RPC thread while the test thread reads, so the count is atomic.
struct Counter : TimerTickListener {
  std::atomic<int> ticks{0};
  void onTimerTick() override { ++ticks; }
};

}  // namespace

TEST(Server, RegistrationRefusesDuplicatesAndEmptyHandlers) {
  Testing::LogCapture log(Logging::TRACE);
  Server server;
  // A raw handler answers through done with a future; MakeReadyFuture gives one that is already
  // complete.
  server.registerCommandImpl("A.B", [](ClientSession&, RecursiveAttribute, Server::Done done) {
    done(Detail::MakeReadyFuture(Pack(1)));
  });
  EXPECT_TRUE(log.contains("Register RPC Command: A.B"));
  try {
    // A second registration under the same name throws std::logic_error and logs, leaving the
    // first handler in place.
    server.registerCommandImpl("A.B", [](ClientSession&, RecursiveAttribute, Server::Done) {});
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Command already registered: A.B");
  }
  EXPECT_TRUE(log.contains("RPC Command already registered: A.B"));
  try {
    // An empty Handler is refused.
    server.registerCommandImpl("A.C", Server::Handler());
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Invalid ExecuteFunction.");
  }
  try {
    // The server's built-in command name counts as already registered.
    server.registerCommandImpl("RPC.Server.GetCommands", [](ClientSession&, RecursiveAttribute, Server::Done) {});
    FAIL();
  } catch (const std::logic_error&) {
  }

  Running running(server);
  boost::asio::io_context io;
  auto socket = running.connect(io);
  // The first registration keeps answering.
  const auto reply = Call(socket, "A.B", RecursiveAttribute()).elements<RecursiveAttribute>();
  // Successful replies checked here start with 100, then the handler's result.
  EXPECT_EQ(reply.at(0).elements<int>().at(0), 100);
  EXPECT_EQ(reply.at(1).elements<int>().at(0), 1);
  const auto names = Call(socket, "RPC.Server.GetCommands", RecursiveAttribute()).elements<RecursiveAttribute>();
  // The listing holds only the accepted names; the refused A.C does not appear.
  EXPECT_EQ(names.at(1).elements<std::string>(), (std::vector<std::string>{"A.B", "RPC.Server.GetCommands"}));
}

TEST(Server, ListenFailureNamesTheStep) {
  boost::asio::io_context io;
  // The acceptor holds the port, so listen on it has to fail.
  tcp::acceptor taken(io, tcp::endpoint(tcp::v4(), 0));
  Server server;
  server.setExceptionMapper(&Testing::RPCTestMapper);
  try {
    server.listen(taken.local_endpoint().port());
    FAIL();
  } catch (const boost::system::system_error& e) {
    // The message names the failing step first, then the system's reason and the port.
    EXPECT_EQ(std::string(e.what()).substr(0, 4), "bind");
    // The system's reason as it words it, then the port.
    EXPECT_EQ(std::string(e.what()), "bind: " + e.code().message() + " (TCP port " +
                                         std::to_string(taken.local_endpoint().port()) + ")");
    EXPECT_EQ(e.code(), boost::asio::error::address_in_use);
  }
  // The failed listen leaves the server reporting that it is running.
  EXPECT_TRUE(server.is_running());
}

TEST(Server, TypedCommandsAndVoidResults) {
  Testing::LogCapture log(Logging::INFO);
  Server server;
  int seen = 0;
  // With ArgumentTypeIsVoid<false> the argument tuple is unpacked into the handler's parameters
  // after the session. ResultTypeTag<void> makes the reply an empty INT32 node.
  server.do_register<Tag>(
      "T.Set", [&seen](ClientSession&, int value, const std::string& text) { seen = value + int(text.size()); },
      Detail::ArgumentTypeIsVoid<false>(), Detail::ResultTypeTag<void>());
  Running running(server);
  boost::asio::io_context io;
  auto socket = running.connect(io);
  const auto reply = Call(socket, "T.Set", Pack(std::make_tuple(5, std::string("abc")))).elements<RecursiveAttribute>();
  EXPECT_EQ(reply.at(0).elements<int>().at(0), 100);
  EXPECT_EQ(reply.at(1).getType(), RecursiveAttribute::INT32);
  EXPECT_TRUE(reply.at(1).elements<int>().empty());
  // 5 plus the three characters of "abc".
  EXPECT_EQ(seen, 8);
  // Each command's timing line: "RPC: <name> <whole microseconds> us", at INFO.
  bool timed = false;
  for (const auto& line : log.lines()) {
    const std::string& text = line.second;
    if (text.rfind("RPC: T.Set ", 0) != 0) continue;
    timed = true;
    EXPECT_EQ(line.first, Logging::INFO);
    // The text between "RPC: T.Set " (11 characters) and the trailing " us" (3) must be whole
    // digits, e.g. "RPC: T.Set 42 us" leaves "42".
    const std::string number = text.substr(11, text.size() - 11 - 3);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 3), " us");
  }
  EXPECT_TRUE(timed);
}

TEST(Server, TicksReachGlobalAndSessionListeners) {
  Server server;
  Counter global, perSession;
  server.addGlobalTimerTickListener(global);
  // If the second add registered again, ticks would count double; only the timing check bounds
  // that.
  server.addGlobalTimerTickListener(global);  // adding twice has no effect
  ClientSession* session = nullptr;
  server.do_register<Tag>(
      "T.Listen", [&](ClientSession& s) { session = &s; s.addTimerTickListener(perSession); },
      Detail::ArgumentTypeIsVoid<true>(), Detail::ResultTypeTag<void>());
  server.do_register<Tag>(
      "T.Unlisten", [&](ClientSession& s) { s.removeTimerTickListener(perSession); },
      Detail::ArgumentTypeIsVoid<true>(), Detail::ResultTypeTag<void>());
  {
    Running running(server);
    const auto start = std::chrono::steady_clock::now();
    // Eventually gives up after about 10 s.
    ASSERT_TRUE(Eventually([&] { return global.ticks >= 5; }));
    // About one tick per 100 ms: five ticks cannot come in much less than 500 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    boost::asio::io_context io;
    auto socket = running.connect(io);
    // The handler runs on the RPC thread and registers the per-session listener there.
    Call(socket, "T.Listen", RecursiveAttribute());
    EXPECT_TRUE(Eventually([&] { return perSession.ticks >= 2; }));
    Call(socket, "T.Unlisten", RecursiveAttribute());
  }
  // global is declared after server and so destroyed first; it is removed while both still exist.
  server.removeGlobalTimerTickListener(global);
  EXPECT_NE(session, nullptr);
}

TEST(Server, SessionsEndWithTheirConnections) {
  Testing::LogCapture log(Logging::TRACE);
  Server server;
  std::vector<std::string> ran;
  // 99 is a value no real count can have here, so an unchanged value shows that the third clean-up
  // never ran.
  std::atomic<std::size_t> sessionsDuringCleanup{99};
  server.do_register<Tag>(
      "T.Track",
      [&](ClientSession& s) {
        s.addCleanup([&] { ran.push_back("first"); });
        // A throwing clean-up is logged and does not stop the ones after it.
        s.addCleanup([&] { throw std::runtime_error("second fails"); });
        s.addCleanup([&] {
          sessionsDuringCleanup = server.getNumberOfSessions();
          ran.push_back("third");
        });
      },
      Detail::ArgumentTypeIsVoid<true>(), Detail::ResultTypeTag<void>());
  Running running(server);
  boost::asio::io_context io;
  {
    // The idle second connection keeps one other session alive, so the count seen during clean-up
    // is 1 and not 0.
    auto other = running.connect(io);
    auto socket = running.connect(io);
    Call(socket, "T.Track", RecursiveAttribute());
    EXPECT_TRUE(Eventually([&] { return server.getNumberOfSessions() == 2; }));
    // Closing the socket ends the session; two entries are expected because the throwing clean-up
    // records nothing.
    socket.close();
    ASSERT_TRUE(Eventually([&] { return ran.size() == 2; }));
  }
  // Clean-ups run in reverse order of adding.
  EXPECT_EQ(ran, (std::vector<std::string>{"third", "first"}));
  // The session left the count before its clean-ups ran.
  EXPECT_EQ(sessionsDuringCleanup, 1u);
  EXPECT_TRUE(log.contains("Exception caught during session cleanup: second fails"));
  EXPECT_TRUE(log.contains("RPC::ClientSession::cleanup finished"));
}

TEST(Server, AClosedSessionCleansUpBetweenOtherClientsRequests) {
  Server server;
  // Sixty clean-ups of 10 ms each keep the leaving session busy for about 600 ms.
  constexpr int kCleanups = 60;
  std::mutex mutex;
  std::vector<int> ran;
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(ran.size());
  };
  server.do_register<Tag>(
      "T.LeaveMuch",
      [&](ClientSession& s) {
        for (int i = 0; i < kCleanups; ++i) {
          // i is captured by value so each clean-up records its own index.
          s.addCleanup([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(i);
          });
        }
      },
      Detail::ArgumentTypeIsVoid<true>(), Detail::ResultTypeTag<void>());
  server.do_register<Tag>(
      "T.CleanedUp", [&](ClientSession&) { return count(); }, Detail::ArgumentTypeIsVoid<true>(),
      Detail::ResultTypeTag<int>());
  {
    Running running(server);
    boost::asio::io_context io;
    // other connects first so that its session exists throughout.
    auto other = running.connect(io);
    {
      auto leaving = running.connect(io);
      // The socket is destroyed at the end of this block, which closes the connection and starts
      // the clean-ups.
      Call(leaving, "T.LeaveMuch", RecursiveAttribute());
    }
    ASSERT_TRUE(Eventually([&] { return count() >= 1; }));
    // The other client is answered while the clean-ups of the one that left go on.
    const int seen = Call(other, "T.CleanedUp", RecursiveAttribute()).elements<RecursiveAttribute>().at(1)
                         .elements<int>().at(0);
    // A reply before all 60 have run shows that clean-ups take turns with other clients' requests.
    EXPECT_LT(seen, kCleanups);
    // Stopping now runs what is left, once.
  }
  // Leaving the block ends the server and joins its thread, after which every clean-up has run
  // exactly once.
  ASSERT_EQ(count(), kCleanups);
  // Newest first: ran[0] is 59 and ran[59] is 0.
  for (int i = 0; i < kCleanups; ++i) EXPECT_EQ(ran[i], kCleanups - 1 - i);  // newest first
}

namespace {

std::string Frame(const std::string& name, const RecursiveAttribute& args, std::uint32_t id) {
  MessageProtocol::Message frame(Serialize(Pack(std::make_tuple(name, args))));
  // An explicit message id lets each reply be matched to its request.
  frame.setMessageId(id);
  return frame.data();
}

// The next reply: its message id and its result tree.
std::pair<std::uint32_t, RecursiveAttribute> Reply(tcp::socket& socket) {
  char header[12];
  boost::asio::read(socket, boost::asio::buffer(header));
  std::uint32_t id, total;
  // Bytes 4–8 hold the message id and bytes 8–12 the total length, both in network order.
  std::memcpy(&id, header + 4, 4);
  std::memcpy(&total, header + 8, 4);
  std::string body(ntohl(total) - 12, '\0');
  boost::asio::read(socket, boost::asio::buffer(&body[0], body.size()));
  // Bit 0 of header byte 1 marks a compressed body, which must be uncompressed before decoding.
  if (header[1] & 1) body = Uncompress(body);
  return {ntohl(id), Deserialize(body).elements<RecursiveAttribute>().at(1)};
}

}  // namespace

TEST(Server, RequestsArrivingTogetherOrInPiecesAreEachAnsweredInOrder) {
  Server server;
  server.do_register<Tag>(
      "T.Length", [](ClientSession&, std::string text) { return static_cast<int>(text.size()); },
      Detail::ArgumentTypeIsVoid<false>(), Detail::ResultTypeTag<int>());
  Running running(server);
  // Small requests around one larger than the connection's input buffer, whose bytes
  // arrive with those of the others.
  std::vector<std::size_t> lengths;
  // Entry 150 carries 200000 characters; the others carry i % 7, so zero to six.
  for (int i = 0; i < 300; ++i) lengths.push_back(i == 150 ? 200000 : static_cast<std::size_t>(i % 7));
  std::string stream;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    stream += Frame("T.Length", Pack(std::make_tuple(std::string(lengths[i], 'x'))), static_cast<std::uint32_t>(i));
  }
  // The same stream is sent in one write, in 1000-byte pieces and in 12-byte pieces, each on a
  // fresh connection.
  for (std::size_t piece : {stream.size(), std::size_t(1000), std::size_t(12)}) {
    boost::asio::io_context io;
    auto socket = running.connect(io);
    // Without Nagle's delay, small pieces leave as they are written instead of being merged.
    socket.set_option(tcp::no_delay(true));
    // Writing happens on its own thread: a single thread writing the whole stream before reading
    // could block once the unread replies fill the socket buffers.
    std::thread writer([&] {
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        boost::asio::write(socket, boost::asio::buffer(stream.data() + at, std::min(piece, stream.size() - at)));
      }
    });
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const auto reply = Reply(socket);
      // Replies come back in request order, one for each request.
      ASSERT_EQ(reply.first, i) << "pieces of " << piece;
      ASSERT_EQ(static_cast<std::size_t>(reply.second.elements<int>().at(0)), lengths[i]);
    }
    writer.join();
  }
}

TEST(Server, TheRequestsBeforeABadFrameAreAnsweredThenTheConnectionCloses) {
  Testing::LogCapture log(Logging::ERROR);
  Server server;
  server.do_register<Tag>(
      "T.Length", [](ClientSession&, std::string text) { return static_cast<int>(text.size()); },
      Detail::ArgumentTypeIsVoid<false>(), Detail::ResultTypeTag<int>());
  Running running(server);
  boost::asio::io_context io;
  auto socket = running.connect(io);
  std::string stream;
  for (std::uint32_t i = 0; i < 3; ++i) stream += Frame("T.Length", Pack(std::make_tuple(std::string(i, 'y'))), i);
  std::string bad = Frame("T.Length", Pack(std::make_tuple(std::string())), 9);
  // Byte 0 is the frame's version; 2 is refused.
  bad[0] = 2;  // version 2
  // Three good frames, the bad one and a good one go out in a single write.
  boost::asio::write(socket, boost::asio::buffer(stream + bad + Frame("T.Length", Pack(std::make_tuple(std::string())), 10)));
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto reply = Reply(socket);
    EXPECT_EQ(reply.first, i);
    EXPECT_EQ(reply.second.elements<int>().at(0), static_cast<int>(i));
  }
  char byte;
  boost::system::error_code error;
  // After the three replies the connection ends: the frame after the bad one gets no answer, only
  // end of file.
  socket.read_some(boost::asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, boost::asio::error::eof);
  EXPECT_TRUE(Eventually([&] { return log.contains("RPC Error: unsupported version: 2"); }));
}

// Accepting again after running out of descriptors is tested with a separate server
// process (tests/system/test_rpc_framing.py): exhausting this process's descriptors
// would also starve the sanitizers' own checks.
