// Frames per second of one stream whose frame is set up through the frame and field-modifier
// controllers, as the Frame and FrameModifier commands do, on the software interface pair:
// with 0, 1 and 4 incrementing field modifiers per frame. Each figure is printed as a ratio
// to the engine's bare figure of the same run: a loop that only copies the same frames.
#include <Calverin/Controllers/FieldModifierController.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Controllers/FrameController.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Controllers/StreamController.h>

#include <SoftwarePair.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Calverin;
using Clock = std::chrono::steady_clock;

constexpr size_t kFrameSize = 64;

std::vector<uint8_t> UdpFrame() {
  std::vector<uint8_t> f(kFrameSize, 0);
  const uint8_t head[] = {2, 0, 0, 0, 0, 0x99, 2, 0, 0, 0, 0, 0xaa, 0x08, 0x00, 0x45, 0, 0, 50, 0, 0, 0, 0,
                          64, 17, 0, 0, 198, 18, 0, 1, 198, 18, 0, 2, 0x30, 0x39, 0x30, 0x39, 0, 30, 0, 0};
  std::memcpy(f.data(), head, sizeof head);
  return f;
}

// The bare figure: the same frames copied by a loop, as a software NIC would copy them.
double CopyLoopFramesPerSecond(uint64_t frames) {
  std::vector<uint8_t> sink(1 << 20);
  const auto frame = UdpFrame();
  size_t at = 0;
  const auto start = Clock::now();
  for (uint64_t i = 0; i < frames; ++i) {
    if (at + frame.size() > sink.size()) at = 0;
    std::memcpy(sink.data() + at, frame.data(), frame.size());
    at += frame.size();
    benchmark::ClobberMemory();
  }
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

// A port server on the two software interfaces with one port on virtual0.
struct SoftwareServer {
  SoftwareServer() : mPath(std::filesystem::temp_directory_path() / ("fv-bench-frame-" + std::to_string(::getpid()))) {
    Testing::SetUpSoftwarePair(mServer, mPath);
    mPort = &FlowvanePortController::Create(FlowvaneInterface::GetByName("virtual0"), "bench");
  }
  ~SoftwareServer() {
    mPort->destroy();
    mSession.cleanup();
    mServer.shutdown();
    std::filesystem::remove_all(mPath);
  }

  std::filesystem::path mPath;
  FlowvaneServer mServer;
  RPC::ClientSession mSession;
  FlowvanePortController* mPort = nullptr;
};

// Frames the stream has sent, read under the transmit lock as the RPC reads do.
uint64_t FramesSent(StreamController& stream) {
  const auto result = stream.getCurrentCounters();
  return static_cast<uint64_t>(result.mCounters.second[0]);  // PacketCount comes first
}

void BM_ControllerFrameRate(benchmark::State& state) {
  const int modifiers = static_cast<int>(state.range(0));
  SoftwareServer server;
  StreamController& stream = StreamController::Create(*server.mPort, server.mSession);
  FrameController& frame = FrameController::Create(stream);
  frame.setBytes(UdpFrame());
  frame.setLayer4ChecksumCorrectionEnabled(true);
  for (int i = 0; i < modifiers; ++i) {
    FieldModifierController& m = FieldModifierController::CreateIncremental(frame);
    m.setOffset(42 + 2 * i);
    m.setMaximumValue(60000);
  }
  stream.setInterframeGap(std::chrono::nanoseconds(1));
  stream.start();
  uint64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t before = FramesSent(stream);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t sent = FramesSent(stream) - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    frames += sent;
    seconds += elapsed;
  }
  stream.stop();
  const double rate = frames / seconds;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = rate;
  state.counters["ratio_to_copy_loop"] = rate / CopyLoopFramesPerSecond(frames ? frames : 1);
}

}  // namespace

BENCHMARK(BM_ControllerFrameRate)->Arg(0)->Arg(1)->Arg(4)->UseManualTime()->Iterations(10);

BENCHMARK_MAIN();
