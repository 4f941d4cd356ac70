// Goodput of one TCP connection between two emulated hosts on the software interface pair
// (virtual0 and virtual1 back to back): host a sends a byte count (the argument, in MiB)
// to a listener of host b, which only counts what arrives. The counter
// "goodput_bytes_per_s" runs from the completed open to the last byte's arrival;
// bench/tcp_goodput.py sets it beside iperf3 between two kernels.
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPServerSocket.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Stack/TCPSocketImpl.h>

#include <SoftwarePair.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Calverin;
using namespace Calverin::Stack;
using Clock = std::chrono::steady_clock;

// Sends a count of pattern bytes, or (count 0) only counts what it receives.
class CountingEnd : public TCPSocketImpl {
 public:
  // Byte i of the 64 KiB pattern holds i mod 256. Every read copies from offset 0, so the sent
  // stream is made of repeated prefixes of the pattern.
  explicit CountingEnd(std::uint64_t toSend) : mToSend(toSend), mPattern(1 << 16) {
    for (std::size_t i = 0; i < mPattern.size(); ++i) mPattern[i] = static_cast<std::uint8_t>(i);
  }
  // Bytes still to send: the count given at construction less mBytesRead. For the receiving end,
  // built with 0, this is 0 while nothing is read from it.
  std::uint64_t do_size(Internal) const override { return mToSend - std::uint64_t(mBytesRead); }
  std::size_t do_read(Internal in, std::uint8_t* buffer, std::size_t length, TimePoint, std::uint32_t& sum,
                      bool) override {
    // Takes the smallest of the room offered, the bytes left and the pattern's 65536 bytes; e.g.
    // with 1460 offered and 200 MiB left, 1460 bytes go out. The sum is extended over the copied
    // bytes.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({length, do_size(in), mPattern.size()}));
    std::memcpy(buffer, mPattern.data(), n);
    sum = TCPPayloadSum(buffer, n, sum);
    return n;
  }
  // Received data is dropped. The benchmark reads the arrived count from mBytesWritten, which this
  // override does not touch.
  void do_write(Internal, const std::uint8_t*, std::size_t, TimePoint) override {}

 private:
  std::uint64_t mToSend;
  std::vector<std::uint8_t> mPattern;
};

// Every accepted session gets the same sink, so the arrivals of all sessions add into one count.
class CountingListener : public TCPServerSocket {
 public:
  CountingListener(Internal in, TCPProtocol& tcp, CountingEnd& sink) : TCPServerSocket(in, tcp), mSink(sink) {}
  void onSessionCreated(Internal in, std::shared_ptr<TCPSession> session, const TCPDecoder&) override {
    // Keeping the session lets the benchmark clear its data source before the sink is destroyed.
    mSessions.push_back(session);
    session->setDataSource(in, &mSink);
  }
  CountingEnd& mSink;
  std::vector<std::shared_ptr<TCPSession>> mSessions;
};

template <typename F>
auto OnStack(ProtocolStack& stack, F&& f) {
  // Dispatches f to the stack's scheduler and waits for its result, so code on the benchmark
  // thread can work on stack objects and read values back.
  return stack.getScheduler().do_dispatch(std::forward<F>(f)).get();
}

// A port server on the software pair with an IPv4 host with TCP on each interface.
struct TwoHosts {
  // The process id in the name keeps concurrent runs apart. mPath is declared before mServer, so
  // it is already set when the constructor body hands both to SetUpSoftwarePair.
  TwoHosts() : mPath(std::filesystem::temp_directory_path() / ("fv-bench-tcp-" + std::to_string(::getpid()))) {
    Testing::SetUpSoftwarePair(mServer, mPath);
    // Both addresses lie in the /24 that host sets, so b's address is on a's own subnet.
    mA = &host("virtual0", "a", "02:00:00:00:18:01", "10.0.0.1", mTcpA);
    mB = &host("virtual1", "b", "02:00:00:00:18:02", "10.0.0.2", mTcpB);
  }
  ~TwoHosts() {
    // TCP is finalized through each stack's scheduler first, then the ports are destroyed, the
    // server is shut down and the directory is removed last.
    for (auto* stack : {mA, mB})
      OnStack(*stack, [stack](Internal in) {
        if (auto* tcp = stack->findProtocol<TCPProtocol>(in)) tcp->do_finalize(in);
      });
    for (FlowvanePortController* port : mPorts) port->destroy();
    mServer.shutdown();
    std::filesystem::remove_all(mPath);
  }

  ProtocolStack& host(const char* interface, const char* name, const char* mac, const char* address,
                      TCPProtocol*& tcp) {
    FlowvanePortController& port = FlowvanePortController::Create(FlowvaneInterface::GetByName(interface), name);
    mPorts.push_back(&port);
    port.setMac(MACAddress::FromString(mac));
    IPv4Controller& ipv4 = IPv4Controller::Create(port);
    ipv4.setIP(IPv4Address::FromString(address));
    ipv4.setNetmask(IPv4Address(255, 255, 255, 0));
    ProtocolStack& stack = ipv4.getProtocolStack();
    // Built on the stack's scheduler: TCP goes over the IPv4 layer, is registered for IP protocol
    // TCP and is entered under number 6.
    tcp = OnStack(stack, [&stack](Internal in) {
      auto* lower = stack.findProtocol<IPv4Protocol>(in);
      auto made = std::make_shared<TCPProtocol>(in, *lower);
      lower->registerProtocol(in, IPProtNum::TCP, *made);
      stack.enter<IPv4Protocol>(made, 6);
      return made.get();
    });
    return stack;
  }

  std::filesystem::path mPath;
  FlowvaneServer mServer;
  std::vector<FlowvanePortController*> mPorts;
  ProtocolStack* mA = nullptr;
  ProtocolStack* mB = nullptr;
  TCPProtocol* mTcpA = nullptr;
  TCPProtocol* mTcpB = nullptr;
};

void BM_TwoPortsGoodput(benchmark::State& state) {
  // The argument is in MiB: 200 gives 209,715,200 bytes.
  const std::uint64_t bytes = std::uint64_t(state.range(0)) << 20;
  double seconds = 0;
  std::uint64_t moved = 0;
  for (auto _ : state) {
    // A fresh pair of hosts each iteration; with manual time, setup and teardown fall outside the
    // measured time.
    TwoHosts hosts;
    CountingEnd source(bytes);
    CountingEnd sink(0);
    std::unique_ptr<CountingListener> listener;
    OnStack(*hosts.mB, [&](Internal in) {
      listener = std::make_unique<CountingListener>(in, *hosts.mTcpB, sink);
      TCPOptions options;
      options.mLocalPort = 5001;
      listener->bind(in, options);
    });
    std::promise<TCPSession*> opened;
    // Once the session exists it gets the source and is opened. The promise is fulfilled only when
    // the open completes, and that is what starts the clock.
    OnStack(*hosts.mA, [&](Internal in) {
      hosts.mTcpA->createSession(in, IPAddress("10.0.0.2"), 5001, TCPOptions(),
                                 [&](Internal i, std::future<TCPSession&> created) {
                                   TCPSession& session = created.get();
                                   session.setDataSource(i, &source);
                                   session.open(i, [&](Internal, std::future<TCPSession&> done) {
                                     opened.set_value(&done.get());
                                   });
                                 });
    });
    TCPSession* client = opened.get_future().get();
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::minutes(5);
    std::uint64_t received = 0;
    // Polls every 2 ms through b's scheduler, so the time can exceed the last arrival by about one
    // poll. E.g. 209,715,200 bytes seen after 2.0 s give 104,857,600 B/s.
    while (received < bytes && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      received = OnStack(*hosts.mB, [&](Internal) { return std::uint64_t(sink.mBytesWritten); });
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (received < bytes) throw std::runtime_error("the transfer did not complete in 5 minutes");
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    moved += received;
    // The sessions hold pointers to source and sink, which end with this iteration, so the data
    // sources are cleared and the listener is unbound first.
    OnStack(*hosts.mA, [&](Internal in) { client->setDataSource(in, nullptr); });
    OnStack(*hosts.mB, [&](Internal in) {
      for (auto& session : listener->mSessions) session->setDataSource(in, nullptr);
      listener->unbind(in);
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
  state.counters["goodput_bytes_per_s"] = moved / seconds;
}

}  // namespace

// One iteration of 200 MiB, timed by the iteration time set by hand and reported in milliseconds.
BENCHMARK(BM_TwoPortsGoodput)->Arg(200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
