// Round trips over loopback of an RPC server beside a trivial echo server with the same
// framing (a thread per connection, reading a header and a body, writing the frame back),
// each measured in turn with the other in the same run by one client of this program:
// lock-step, 64 requests pipelined on one connection, and four such pipelining clients
// together. Each figure is printed with its ratio to the echo server's, and the four
// clients' with its ratio to one client's. Also encoding and decoding of a capture-sized
// value tree.
//
// The RPC servers: one in this process (a trivial command), and any named in
// FV_RPC_TARGETS, "name=host:port=Command" separated by ";" (a command without arguments;
// bench/rpc_roundtrip.py starts flowvane and gatherhub in a namespace of their own and
// names them here).
#include <Calverin/Communication/Capture.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/RPC/MessageProtocol/Message.h>
#include <Calverin/RPC/Pack.h>
#include <Calverin/RPC/Serialization.h>
#include <Calverin/RPC/Server.h>

#include <benchmark/benchmark.h>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Calverin;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kDepth = 64;
constexpr int kClients = 4;
constexpr int kTurns = 3;  // each side measured this often, alternately
constexpr auto kWindow = std::chrono::milliseconds(400);

struct Echo {};

tcp::endpoint Loopback(unsigned short port) { return tcp::endpoint(boost::asio::ip::address_v4::loopback(), port); }

unsigned short FreePort() {
  boost::asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(tcp::v4(), 0));
  return probe.local_endpoint().port();
}

// The RPC server of this process, serving from its own thread for the whole run.
class InProcessServer {
 public:
  InProcessServer() : mPort(FreePort()) {
    mServer.setExceptionMapper([] {
      try {
        throw;
      } catch (const RPC::Exception&) {
        throw;
      } catch (...) {
        throw Communication::TechnicalError();
      }
    });
    mServer.do_register<Echo>(
        "Bench.Echo", [](RPC::ClientSession&) { return 7; }, RPC::Detail::ArgumentTypeIsVoid<true>(),
        RPC::Detail::ResultTypeTag<int>());
    mThread = std::thread([this] { mServer.listen(mPort); });
  }
  ~InProcessServer() {
    mServer.post_task([this] { mServer.stop(); });
    mThread.join();
  }
  unsigned short port() const { return mPort; }

 private:
  RPC::Server mServer;
  unsigned short mPort;
  std::thread mThread;
};

// The trivial server: a thread per connection that writes every frame back as it came.
class EchoServer {
 public:
  EchoServer() : mAcceptor(mIo, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    mThread = std::thread([this] { acceptLoop(); });
  }
  ~EchoServer() {
    mStopping = true;
    boost::system::error_code ignored;
    tcp::socket wake(mIo);
    wake.connect(mAcceptor.local_endpoint(), ignored);
    mThread.join();
  }
  unsigned short port() const { return mAcceptor.local_endpoint().port(); }

 private:
  void acceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(mIo);
      boost::system::error_code error;
      mAcceptor.accept(*socket, error);
      if (mStopping || error) return;
      socket->set_option(tcp::no_delay(true));
      // Detached: each ends when its client closes.
      std::thread([socket] {
        std::string frame;
        boost::system::error_code e;
        for (;;) {
          frame.resize(12);
          boost::asio::read(*socket, boost::asio::buffer(&frame[0], 12), e);
          if (e) return;
          std::uint32_t total;
          std::memcpy(&total, &frame[8], 4);
          frame.resize(ntohl(total));
          boost::asio::read(*socket, boost::asio::buffer(&frame[12], frame.size() - 12), e);
          if (e) return;
          boost::asio::write(*socket, boost::asio::buffer(frame), e);
          if (e) return;
        }
      }).detach();
    }
  }

  boost::asio::io_context mIo;
  tcp::acceptor mAcceptor;
  std::atomic<bool> mStopping{false};
  std::thread mThread;
};

InProcessServer& SharedRPC() {
  static InProcessServer server;
  return server;
}
EchoServer& SharedEcho() {
  static EchoServer server;
  return server;
}

struct Target {
  std::string name;
  tcp::endpoint endpoint;
  std::string request;  // one framed request
};

std::string Request(const std::string& command) {
  return RPC::MessageProtocol::Message(RPC::Serialize(RPC::Pack(std::make_tuple(command, RPC::RecursiveAttribute()))))
      .data();
}

// One client connection that reads whole replies.
class Client {
 public:
  explicit Client(const tcp::endpoint& endpoint) : mSocket(mIo) {
    for (int attempt = 0;; ++attempt) {
      boost::system::error_code error;
      mSocket.connect(endpoint, error);
      if (!error) break;
      if (attempt > 200) throw boost::system::system_error(error);
      mSocket = tcp::socket(mIo);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mSocket.set_option(tcp::no_delay(true));
  }
  void send(const std::string& bytes) { boost::asio::write(mSocket, boost::asio::buffer(bytes)); }
  void receive() {
    char header[12];
    boost::asio::read(mSocket, boost::asio::buffer(header));
    std::uint32_t total;
    std::memcpy(&total, header + 8, 4);
    mReply.resize(ntohl(total) - 12);
    boost::asio::read(mSocket, boost::asio::buffer(&mReply[0], mReply.size()));
  }

 private:
  boost::asio::io_context mIo;
  tcp::socket mSocket;
  std::string mReply;
};

// Requests per second of `clients` connections for one window, each sending `depth`
// requests in one write and then reading their replies.
double Rate(const tcp::endpoint& endpoint, const std::string& request, int depth, int clients) {
  std::string batch;
  for (int i = 0; i < depth; ++i) batch += request;
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      Client client(endpoint);
      std::uint64_t done = 0;
      while (Clock::now() - start < kWindow) {
        client.send(batch);
        for (int i = 0; i < depth; ++i) client.receive();
        done += depth;
      }
      total += done;
    });
  }
  for (auto& thread : threads) thread.join();
  return total / std::chrono::duration<double>(Clock::now() - start).count();
}

// The target's and the echo server's rates, each the mean of its turns.
std::pair<double, double> Side(const Target& target, int depth, int clients) {
  const tcp::endpoint echo = Loopback(SharedEcho().port());
  const std::string echoRequest = Request("Bench.Echo");
  double mine = 0, theirs = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    mine += Rate(target.endpoint, target.request, depth, clients);
    theirs += Rate(echo, echoRequest, depth, clients);
  }
  return {mine / kTurns, theirs / kTurns};
}

void Report(benchmark::State& state, double rate, double echo) {
  state.counters["requests_per_s"] = rate;
  state.counters["ratio_to_echo"] = echo > 0 ? rate / echo : 0;
}

void LockStep(benchmark::State& state, const Target& target) {
  for (auto _ : state) {
    const auto [rate, echo] = Side(target, 1, 1);
    Report(state, rate, echo);
  }
}

void Pipelined(benchmark::State& state, const Target& target) {
  for (auto _ : state) {
    const auto [rate, echo] = Side(target, kDepth, 1);
    Report(state, rate, echo);
  }
}

void FourPipelining(benchmark::State& state, const Target& target) {
  for (auto _ : state) {
    const auto [rate, echo] = Side(target, kDepth, kClients);
    double one = 0;
    for (int turn = 0; turn < kTurns; ++turn) one += Rate(target.endpoint, target.request, kDepth, 1);
    Report(state, rate, echo);
    state.counters["ratio_to_one_client"] = one > 0 ? rate / (one / kTurns) : 0;
  }
}

std::vector<Target> Targets() {
  std::vector<Target> targets{{"in_process", Loopback(SharedRPC().port()), Request("Bench.Echo")}};
  const char* named = std::getenv("FV_RPC_TARGETS");
  if (!named) return targets;
  std::vector<std::string> entries;
  boost::split(entries, std::string(named), boost::is_any_of(";"), boost::token_compress_on);
  for (const auto& entry : entries) {
    std::vector<std::string> parts;
    boost::split(parts, entry, boost::is_any_of("=:"));
    if (parts.size() != 4) continue;  // name=host:port=Command
    targets.push_back({parts[0],
                       tcp::endpoint(boost::asio::ip::make_address(parts[1]),
                                     static_cast<unsigned short>(std::stoi(parts[2]))),
                       Request(parts[3])});
  }
  return targets;
}

// About 10 MB of captured frames of 1500 bytes each.
RPC::RecursiveAttribute CaptureTree() {
  Communication::Capture::CaptureResult result;
  result.mTimestamp = 1;
  for (int i = 0; i < 7000; ++i) {
    Communication::Capture::FrameInfo frame;
    frame.mTimestamp = i;
    frame.mBytes.assign(1500, static_cast<unsigned char>(i));
    result.mFrames.push_back(std::move(frame));
  }
  using RPC::Pack;
  return Pack(result);
}

void BM_EncodeCapture10MB(benchmark::State& state) {
  const RPC::RecursiveAttribute tree = CaptureTree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string encoded = RPC::Serialize(tree);
    bytes = encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeCapture10MB)->Unit(benchmark::kMillisecond);

void BM_DecodeCapture10MB(benchmark::State& state) {
  const std::string encoded = RPC::Serialize(CaptureTree());
  for (auto _ : state) {
    RPC::RecursiveAttribute tree = RPC::Deserialize(encoded);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_DecodeCapture10MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (const Target& target : Targets()) {
    using Measure = void (*)(benchmark::State&, const Target&);
    const std::pair<const char*, Measure> measures[] = {
        {"LockStep", LockStep}, {"Pipelined64", Pipelined}, {"FourClientsPipelined64", FourPipelining}};
    for (const auto& measure : measures) {
      benchmark::RegisterBenchmark((std::string("BM_") + measure.first + "/" + target.name).c_str(),
                                   [target, run = measure.second](benchmark::State& state) { run(state, target); })
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
