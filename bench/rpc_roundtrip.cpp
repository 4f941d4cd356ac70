// Round trips of a trivial command over loopback (lock-step and 64 pipelined on
// one connection), and encoding and decoding of a capture-sized value tree.
#include <Calverin/Communication/Capture.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/RPC/MessageProtocol/Message.h>
#include <Calverin/RPC/Pack.h>
#include <Calverin/RPC/Serialization.h>
#include <Calverin/RPC/Server.h>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using namespace Calverin;
using boost::asio::ip::tcp;

struct Echo {};

// One server for the whole run, serving on a free loopback port from its own thread.
class BenchServer {
 public:
  BenchServer() {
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
        "Bench.Echo", [](RPC::ClientSession&, int value) { return value; }, RPC::Detail::ArgumentTypeIsVoid<false>(),
        RPC::Detail::ResultTypeTag<int>());
    {
      boost::asio::io_context io;
      tcp::acceptor probe(io, tcp::endpoint(tcp::v4(), 0));
      mPort = probe.local_endpoint().port();
    }
    mThread = std::thread([this] { mServer.listen(mPort); });
  }
  ~BenchServer() {
    mServer.post_task([this] { mServer.stop(); });
    mThread.join();
  }
  unsigned short port() const { return mPort; }

 private:
  RPC::Server mServer;
  unsigned short mPort = 0;
  std::thread mThread;
};

BenchServer& Shared() {
  static BenchServer server;
  return server;
}

tcp::socket Connect(boost::asio::io_context& io) {
  tcp::socket socket(io);
  for (int attempt = 0;; ++attempt) {
    boost::system::error_code error;
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), Shared().port()), error);
    if (!error) break;
    if (attempt > 200) throw boost::system::system_error(error);
    socket = tcp::socket(io);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  socket.set_option(tcp::no_delay(true));
  return socket;
}

void ReadReply(tcp::socket& socket, std::string& buffer) {
  char header[12];
  boost::asio::read(socket, boost::asio::buffer(header));
  std::uint32_t total;
  std::memcpy(&total, header + 8, 4);
  buffer.resize(ntohl(total) - 12);
  boost::asio::read(socket, boost::asio::buffer(&buffer[0], buffer.size()));
}

std::string Request() {
  return RPC::MessageProtocol::Message(
             RPC::Serialize(RPC::Pack(std::make_tuple(std::string("Bench.Echo"), std::make_tuple(7)))))
      .data();
}

void BM_RoundTripLockStep(benchmark::State& state) {
  boost::asio::io_context io;
  tcp::socket socket = Connect(io);
  const std::string request = Request();
  std::string reply;
  for (auto _ : state) {
    boost::asio::write(socket, boost::asio::buffer(request));
    ReadReply(socket, reply);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripLockStep)->UseRealTime();

void BM_RoundTripPipelined64(benchmark::State& state) {
  boost::asio::io_context io;
  tcp::socket socket = Connect(io);
  std::string batch;
  for (int i = 0; i < 64; ++i) batch += Request();
  std::string reply;
  for (auto _ : state) {
    boost::asio::write(socket, boost::asio::buffer(batch));
    for (int i = 0; i < 64; ++i) ReadReply(socket, reply);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_RoundTripPipelined64)->UseRealTime();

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

BENCHMARK_MAIN();
