// Requests that arrive together go through the batch threads (decoding, writing) while their
// commands run on the RPC thread: order, errors, a client that leaves and a stop mid-batch.
// Also built under ThreadSanitizer (tests/unit/rpctsan).
#include <Calverin/RPC/Exception.h>
#include <Calverin/RPC/MessageProtocol/Message.h>
#include <Calverin/RPC/MessageProtocol/MessageSession.h>
#include <Calverin/RPC/Serialization.h>
#include <Calverin/RPC/Server.h>

#include "RunningServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Calverin;
using namespace Calverin::RPC;
using boost::asio::ip::tcp;
using MessageProtocol::MessageSession;

namespace {

using Tag = Testing::RPCTag;
using Serving = Testing::RunningServer;
using Testing::Eventually;

// Builds one raw request. The command name and its packed arguments are serialized as a pair,
// framed as a Message with the given id, and returned as the bytes to write, header included.
std::string Frame(const std::string& name, const RecursiveAttribute& args, std::uint32_t id) {
  MessageProtocol::Message frame(Serialize(Pack(std::make_tuple(name, args))));
  frame.setMessageId(id);
  return frame.data();
}

struct Answer {
  std::uint32_t id;
  int code;  // 100 result, 101 error
  RecursiveAttribute value;
};

// The next reply; false at the end of the stream.
bool Next(tcp::socket& socket, Answer& answer) {
  // Reads the 12-byte header. The message id comes from bytes 4–7 and the total length from bytes
  // 8–11, both big-endian, and the total includes the header: a total of 112 means a 100-byte
  // body.
  char header[12];
  boost::system::error_code error;
  boost::asio::read(socket, boost::asio::buffer(header), error);
  // A read error, including the server closing the stream, ends the replies.
  if (error) return false;
  std::uint32_t id, total;
  std::memcpy(&id, header + 4, 4);
  std::memcpy(&total, header + 8, 4);
  std::string body(ntohl(total) - 12, '\0');
  boost::asio::read(socket, boost::asio::buffer(&body[0], body.size()));
  // The reply body is a list whose first element holds the result code and whose second holds the
  // value.
  const auto reply = Deserialize(body).elements<RecursiveAttribute>();
  answer = Answer{ntohl(id), reply.at(0).elements<int>().at(0), reply.at(1)};
  return true;
}

// What the commands saw, from the RPC thread; read by the test once they are done.
struct Seen {
  // Guards both vectors, since commands append on the RPC thread while the test polls size from
  // its own.
  std::mutex mutex;
  std::vector<int> values;
  std::vector<std::thread::id> threads;

  void note(int value) {
    std::lock_guard<std::mutex> lock(mutex);
    values.push_back(value);
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return values.size();
  }
};

// T.Note records its value and the thread it ran on, and answers with the same value.
void RegisterNote(Server& server, Seen& seen) {
  server.do_register<Tag>(
      "T.Note",
      [&seen](ClientSession&, int value) {
        seen.note(value);
        return value;
      },
      Detail::ArgumentTypeIsVoid<false>(), Detail::ResultTypeTag<int>());
}

}  // namespace

TEST(Batch, CommandsRunOnTheRpcThreadInArrivalOrderAndTheirRepliesKeepIt) {
  Server server;
  Seen seen;
  RegisterNote(server, seen);
  // Answered later from another thread: may overtake, but still answers its own request.
  std::mutex laterMutex;
  // The answering threads are kept so they can be joined after the server ends, and laterMutex
  // guards the vector as they are added.
  std::vector<std::thread> later;
  server.do_register_async<Tag>(
      "T.Later",
      [&](ClientSession&, const std::function<void(std::future<int>)>& done, int value) {
        std::lock_guard<std::mutex> lock(laterMutex);
        // The answer is ten times the value, so the checks below can tell a deferred answer from
        // an immediate one.
        later.emplace_back([done, value] {
          std::promise<int> result;
          result.set_value(value * 10);
          done(result.get_future());
        });
      },
      Detail::ArgumentTypeIsVoid<false>(), Detail::ResultTypeTag<int>());
  Serving serving(server);
  boost::asio::io_context io;
  auto socket = serving.connect(io);

  // Far more than one batch, with undecodable bodies, unknown commands and deferred ones among them.
  constexpr std::uint32_t kRequests = 700;
  std::string stream;
  for (std::uint32_t i = 0; i < kRequests; ++i) {
    // In every 50 requests, one has an undecodable body (i % 50 == 7) and one names an
    // unregistered command (i % 50 == 9). Neither overlaps the deferred ones, which have i % 10 ==
    // 3.
    if (i % 50 == 7) {
      MessageProtocol::Message bad(std::string("\x0a\xff\xff\xff", 4));
      bad.setMessageId(i);
      stream += bad.data();
    } else if (i % 50 == 9) {
      stream += Frame("T.Nothing", RecursiveAttribute(), i);
    } else if (i % 10 == 3) {
      stream += Frame("T.Later", Pack(std::make_tuple(static_cast<int>(i))), i);
    } else {
      stream += Frame("T.Note", Pack(std::make_tuple(static_cast<int>(i))), i);
    }
  }
  // All 700 requests are written in one go so that they arrive together.
  boost::asio::write(socket, boost::asio::buffer(stream));

  std::uint32_t lastImmediate = 0;
  bool first = true;
  std::vector<bool> answered(kRequests, false);
  for (std::uint32_t n = 0; n < kRequests; ++n) {
    Answer answer;
    ASSERT_TRUE(Next(socket, answer));
    ASSERT_LT(answer.id, kRequests);
    // Each request gets exactly one answer, whatever order the deferred answers take.
    EXPECT_FALSE(answered[answer.id]) << answer.id;
    answered[answer.id] = true;
    if (answer.id % 50 == 7 || answer.id % 50 == 9) {
      EXPECT_EQ(answer.code, 101) << answer.id;
    } else if (answer.id % 10 == 3) {
      EXPECT_EQ(answer.code, 100);
      EXPECT_EQ(answer.value.elements<int>().at(0), static_cast<int>(answer.id * 10));
      // Deferred answers may come at any point, so they are left out of the order check.
      continue;
    } else {
      EXPECT_EQ(answer.code, 100);
      EXPECT_EQ(answer.value.elements<int>().at(0), static_cast<int>(answer.id));
    }
    // The replies given at once leave in the order of their requests.
    if (!first) {
      // Immediate answers, errors included, must have strictly rising ids, e.g. 0, 1, 2, 4 with 3
      // deferred.
      EXPECT_GT(answer.id, lastImmediate);
    }
    lastImmediate = answer.id;
    first = false;
  }
  serving.end();
  // The deferred answers' threads are joined before seen is read.
  for (auto& thread : later) thread.join();
  ASSERT_FALSE(seen.values.empty());
  for (std::size_t i = 1; i < seen.values.size(); ++i) {
    // Strictly rising T.Note values show the commands ran in arrival order, and the loop below
    // checks that each ran on the RPC thread.
    EXPECT_LT(seen.values[i - 1], seen.values[i]);
  }
  for (const auto& thread : seen.threads) {
    EXPECT_EQ(thread, serving.rpcThread());
  }
}

TEST(Batch, AClientThatClosesDuringItsBatchLeavesTheOthersServed) {
  Server server;
  Seen seen;
  RegisterNote(server, seen);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> cleanups{0};
  server.do_register<Tag>(
      "T.Hold",
      [&](ClientSession& session, int value) {
        // Counts how often the leaving session is cleaned up.
        session.addCleanup([&cleanups] { ++cleanups; });
        opened.wait();  // holds the RPC thread with the rest of the batch still to run
        return value;
      },
      Detail::ArgumentTypeIsVoid<false>(), Detail::ResultTypeTag<int>());
  server.do_register<Tag>(
      "T.Sessions", [&server](ClientSession&) { return static_cast<int>(server.getNumberOfSessions()); },
      Detail::ArgumentTypeIsVoid<true>(), Detail::ResultTypeTag<int>());
  Serving serving(server);
  boost::asio::io_context io;
  auto other = serving.connect(io);
  {
    auto leaving = serving.connect(io);
    std::string stream = Frame("T.Hold", Pack(std::make_tuple(-1)), 0);
    // T.Hold plus 4 × BatchThreshold − 1 notes makes four thresholds' worth of requests, nearly
    // all queued behind the held command.
    for (std::uint32_t i = 1; i < 4 * MessageSession::BatchThreshold; ++i) {
      stream += Frame("T.Note", Pack(std::make_tuple(static_cast<int>(i))), i);
    }
    boost::asio::write(leaving, boost::asio::buffer(stream));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the batch reaches T.Hold
    boost::system::error_code ignored;
    // The client closes both directions while its batch is held on the RPC thread.
    leaving.shutdown(tcp::socket::shutdown_both, ignored);
    leaving.close(ignored);
  }
  // Releasing the gate lets the held command return and the rest of the batch run for a client
  // that has gone.
  gate.set_value();
  // The rest of the batch still runs; the connection then ends and cleans up.
  EXPECT_TRUE(Eventually([&] { return seen.size() == 4 * MessageSession::BatchThreshold - 1; }));
  // The cleanup runs exactly once when the closed connection ends.
  EXPECT_TRUE(Eventually([&] { return cleanups == 1; }));
  boost::asio::write(other, boost::asio::buffer(Frame("T.Note", Pack(std::make_tuple(5)), 77) +
                                                Frame("T.Sessions", RecursiveAttribute(), 78)));
  Answer answer;
  ASSERT_TRUE(Next(other, answer));
  EXPECT_EQ(answer.id, 77u);
  EXPECT_EQ(answer.value.elements<int>().at(0), 5);
  ASSERT_TRUE(Next(other, answer));
  // Only the other connection remains, so the session count is 1.
  EXPECT_EQ(answer.value.elements<int>().at(0), 1);
}

TEST(Batch, AStopDuringABatchAnswersTheRequestsUpToItAndNoMore) {
  auto server = std::make_unique<Server>();
  Seen seen;
  RegisterNote(*server, seen);
  Server* raw = server.get();
  server->do_register<Tag>(
      "T.Stop",
      [raw](ClientSession&) {
        // The stop runs on the RPC thread in the middle of the batch, from inside a command.
        raw->stop();
        return 1;
      },
      Detail::ArgumentTypeIsVoid<true>(), Detail::ResultTypeTag<int>());
  boost::asio::io_context io;
  tcp::socket socket(io);
  // The stop is request 10 of 40, so requests 11 to 39 must never run.
  constexpr std::uint32_t kStopAt = 10, kRequests = 40;
  {
    Serving serving(*server);
    socket = serving.connect(io);
    std::string stream;
    for (std::uint32_t i = 0; i < kRequests; ++i) {
      stream += i == kStopAt ? Frame("T.Stop", RecursiveAttribute(), i)
                             : Frame("T.Note", Pack(std::make_tuple(static_cast<int>(i))), i);
    }
    boost::asio::write(socket, boost::asio::buffer(stream));
    // The wait makes sure the stop has run before this scope ends the serving helper.
    ASSERT_TRUE(Eventually([&] { return !server->is_running(); }));  // the stop has run
  }
  server.reset();  // closes the connection once what it was given has been written
  std::vector<std::uint32_t> ids;
  Answer answer;
  while (Next(socket, answer)) ids.push_back(answer.id);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i <= kStopAt; ++i) expected.push_back(i);
  // Replies come for requests 0 to 10, the stop's own included, and nothing after.
  EXPECT_EQ(ids, expected);
  // T.Note ran only for requests 0 to 9, giving 10 values.
  EXPECT_EQ(seen.size(), kStopAt);
}
