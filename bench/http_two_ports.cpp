// Goodput of one HTTP test GET between two emulated hosts on the software interface pair
// (virtual0 and virtual1 back to back): host a's HTTP client asks host b's HTTP server for
// a byte count (the argument, in MiB) without a rate limit. The counter
// "goodput_bytes_per_s" is the body the client received over the time from the start of
// the request to its end; bench/http_goodput.py sets it beside curl fetching from nginx
// between two kernels.
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Controllers/HTTPClientController.h>
#include <Calverin/Controllers/HTTPMultiClientController.h>
#include <Calverin/Controllers/HTTPMultiServerController.h>
#include <Calverin/Controllers/HTTPServerController.h>
#include <Calverin/Controllers/HTTPSessionInfoController.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/MACAddress.h>

#include <SoftwarePair.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Calverin;
using Clock = std::chrono::steady_clock;
using Communication::HTTP::RequestStatus;
namespace Info = Communication::HTTP::SessionInfo;

struct TwoHosts {
  TwoHosts() : mPath(std::filesystem::temp_directory_path() / ("fv-bench-http-" + std::to_string(::getpid()))) {
    Testing::SetUpSoftwarePair(mServer, mPath);
    mA = &host("virtual0", "a", "02:00:00:00:19:01", "10.0.0.1");
    mB = &host("virtual1", "b", "02:00:00:00:19:02", "10.0.0.2");
  }
  ~TwoHosts() {
    for (FlowvanePortController* port : {mA, mB}) port->destroy();
    mServer.shutdown();
    std::filesystem::remove_all(mPath);
  }

  FlowvanePortController& host(const char* interface, const char* name, const char* mac, const char* address) {
    FlowvanePortController& port = FlowvanePortController::Create(FlowvaneInterface::GetByName(interface), name);
    port.setMac(MACAddress::FromString(mac));
    IPv4Controller& ipv4 = IPv4Controller::Create(port);
    ipv4.setIP(IPv4Address::FromString(address));
    ipv4.setNetmask(IPv4Address(255, 255, 255, 0));
    return port;
  }

  std::filesystem::path mPath;
  FlowvaneServer mServer;
  FlowvanePortController* mA = nullptr;
  FlowvanePortController* mB = nullptr;
};

// Nanoseconds that this process's threads named `name` have spent so far on a CPU and ready
// but waiting for one (the kernel's schedstat): the first is the work done, which the
// machine's other load stretches little; the second is what that load cost them.
struct ThreadTimes {
  std::uint64_t mRunning = 0;
  std::uint64_t mWaiting = 0;
};

ThreadTimes ThreadTimesOf(const std::string& name) {
  ThreadTimes total;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    if (!std::getline(comm, seen) || seen != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    std::uint64_t running = 0, waiting = 0;
    if (schedstat >> running >> waiting) {
      total.mRunning += running;
      total.mWaiting += waiting;
    }
  }
  return total;
}

void BM_HTTPGetGoodput(benchmark::State& state) {
  const long bytes = long(state.range(0)) << 20;
  double seconds = 0;
  long moved = 0;
  for (auto _ : state) {
    TwoHosts hosts;
    HTTPServerController& server = HTTPServerController::Create(*hosts.mB);
    server.setPort(8080);
    server.start();
    HTTPClientController& client = HTTPClientController::Create(*hosts.mA);
    client.setRemoteAddress("10.0.0.2");
    client.setRemotePort(8080);
    client.setRequestSize(bytes);
    const auto start = Clock::now();
    client.startRequest();
    const auto deadline = start + std::chrono::minutes(10);
    while (client.getRequestStatus() != RequestStatus::Finished && Clock::now() < deadline) {
      if (client.getRequestStatus() == RequestStatus::Error) throw std::runtime_error("the request failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (client.getRequestStatus() != RequestStatus::Finished)
      throw std::runtime_error("the request did not finish in 10 minutes");
    const auto counters = HTTPSessionInfoController::Create(client).getCumulativeSnapshot().mCounters;
    long body = 0;
    for (std::size_t i = 0; i < counters.mKeys.size(); ++i)
      if (counters.mKeys[i] == Info::RxPayloadBytes) body = counters.mValues[i];
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    moved += body;
  }
  state.SetBytesProcessed(moved);
  state.counters["goodput_bytes_per_s"] = double(moved) / seconds;
}

// Short GETs of 1000 bytes, 16 at a time, from host a's multi-flow client to host b's
// multi-flow server; "flows_per_s" is the flows finished over the time of the run and
// "stack_cpu_us_per_flow" the stack thread's CPU time for each (both ends of a flow are
// served by the one stack thread), "stack_waiting_share" the share of the run that it
// spent waiting for a CPU. bench/http_flow_rate.py sets them beside wrk against
// nginx between two kernels.
void BM_HTTPMultiFlowRate(benchmark::State& state) {
  const int flows = static_cast<int>(state.range(0));
  double seconds = 0;
  long finished = 0;
  std::uint64_t stackNanos = 0;
  std::uint64_t stackWaiting = 0;
  for (auto _ : state) {
    TwoHosts hosts;
    HTTPMultiServerController& server = HTTPMultiServerController::Create(*hosts.mB);
    server.setPort(8080);
    server.start();
    HTTPMultiClientController& client = HTTPMultiClientController::Create(*hosts.mA);
    client.setRemoteAddress("10.0.0.2");
    client.setRemotePort(8080);
    client.setSessionSize(1000);
    client.setMaximumConcurrentRequests(16);
    client.setMaximumConcurrentConnectionAttempts(16);
    client.setCumulativeConnectionLimit(flows);
    const ThreadTimes stackBefore = ThreadTimesOf("Stack");
    const auto start = Clock::now();
    client.start();
    const auto deadline = start + std::chrono::minutes(10);
    while (!client.isFinished() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const ThreadTimes stackAfter = ThreadTimesOf("Stack");
    stackNanos += stackAfter.mRunning - stackBefore.mRunning;
    stackWaiting += stackAfter.mWaiting - stackBefore.mWaiting;
    if (!client.isFinished()) throw std::runtime_error("the flows did not finish in 10 minutes");
    // The counters of the last interval close once it has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto counters = client.getResultSnapshot();
    for (std::size_t i = 0; i < counters.mKeys.size(); ++i)
      if (counters.mKeys[i] == Communication::HTTP::MultiClient::SessionsFinished) finished += counters.mValues[i];
    server.stop();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  state.counters["flows_per_s"] = double(finished) / seconds;
  state.counters["stack_cpu_us_per_flow"] = finished ? double(stackNanos) / 1000.0 / double(finished) : 0.0;
  state.counters["stack_waiting_share"] = double(stackWaiting) / 1e9 / seconds;
}

}  // namespace

BENCHMARK(BM_HTTPMultiFlowRate)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTPGetGoodput)->Arg(1024)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
