// Frames per second of one transmit thread's visits: a stream served by its
// transmit context into a back end that only copies each frame out, beside a
// bare loop that copies the same frames (the ratio is printed as a counter).
#include <Calverin/FieldModifier.h>
#include <Calverin/PhysicalInterfaceImpl.h>
#include <Calverin/SlaveTokenBucket.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Stream.h>
#include <Calverin/StreamPacket.h>
#include <Calverin/TxBatch.h>
#include <Calverin/TxBigLock.h>
#include <Calverin/TxContext.h>
#include <Calverin/TxLock.h>
#include <Calverin/TxPacket.h>
#include <Calverin/TxQueue.h>
#include <Calverin/TxSnapshot.h>

#include "../tests/unit/engine/NullInterface.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace Calverin;
using Clock = std::chrono::steady_clock;

constexpr size_t kSinkSize = 1 << 20;

// Copies each frame into a ring of bytes, as a software NIC would.
struct CopySink {
  void copy(const uint8_t* data, size_t length) {
    if (mAt + length > kSinkSize) mAt = 0;
    std::memcpy(mBytes.data() + mAt, data, length);
    mAt += length;
  }
  std::vector<uint8_t> mBytes = std::vector<uint8_t>(kSinkSize);
  size_t mAt = 0;
};

class CopyingInterface : public Testing::NullInterface {
 public:
  CopyingInterface(const PortLocalCPUConfig& c, const InterfaceDescriptor& d)
      : NullInterface(c, d, 1000000000000ull) {}
  void do_send_later(TxLock&, uint32_t, TxPacket& p, TxSnapshot&, TimePoint) override {
    sink.copy(p.getData(), p.getSize());
  }
  void do_send_later_n(TxLock&, uint32_t, TxPacket& p, TxSnapshot&, TimePoint) override {
    for (int i = 0; i < 8; ++i) sink.copy(p.getData(), p.getSize());
  }
  CopySink sink;
};

std::vector<uint8_t> UdpFrame(size_t size) {
  std::vector<uint8_t> f(size, 0);
  const uint8_t head[] = {0, 1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 0x08, 0x00, 0x45, 0, 0, 0, 0, 0, 0x40, 0,
                          64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 0x03, 0xE8, 0xC3, 0x50, 0, 0, 0, 0};
  std::memcpy(f.data(), head, sizeof head);
  f[16] = static_cast<uint8_t>((size - 14) >> 8);
  f[17] = static_cast<uint8_t>(size - 14);
  f[38] = static_cast<uint8_t>((size - 34) >> 8);
  f[39] = static_cast<uint8_t>(size - 34);
  return f;
}

class RandomSizes : public SizeModifier {
 public:
  explicit RandomSizes(uint16_t maximum) : mMax(maximum) {}
  uint16_t getNextSize() override {
    return static_cast<uint16_t>(Stack::GetRandomNumber(60u, static_cast<unsigned>(mMax)));
  }
  uint16_t getMinSize() const override { return 60; }
  uint16_t getMaxSize() const override { return mMax; }
  uint16_t getAverageSize() const override { return static_cast<uint16_t>((60 + mMax + 1) / 2); }

 private:
  uint16_t mMax;
};

enum class Kind { Repeat, TagsAndField, RandomSizes };

// The baseline: a bare loop that copies `frames` frames of the size.
double BaselineFramesPerSecond(size_t size, uint64_t frames) {
  CopySink sink;
  const auto frame = UdpFrame(size);
  const auto start = Clock::now();
  for (uint64_t i = 0; i < frames; ++i) {
    sink.copy(frame.data(), frame.size());
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return frames / seconds;
}

void BM_TransmitStream(benchmark::State& state, Kind kind) {
  const size_t size = static_cast<size_t>(state.range(0));
  PortLocalCPUConfig cpu;
  cpu.txcores = {-1};
  cpu.rxcores = {-1};
  InterfaceDescriptor descriptor;
  descriptor.name = "bench0";
  descriptor.type = NonTrunk;
  descriptor.configs.resize(1);
  descriptor.configs[0].untagged = 1;
  CopyingInterface nic(cpu, descriptor);
  nic.start(std::chrono::system_clock::now());
  TxContext& context = nic.getTxQueue(0).getTxContext(0);

  StreamPacket packet;
  const auto frame = UdpFrame(size);
  packet.getTxPacket().assign(frame.data(), frame.data() + frame.size(), 0);
  packet.getTxPacket().setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
  packet.setEnabledLengthCorrections(StreamPacket::Layer3Length | StreamPacket::Layer4Length);
  FieldModifier port;
  port.mOffset = 34;
  port.mLength = 2;
  port.mMinimum = port.mCurrent = 1000;
  port.mMaximum = 2000;
  port.mStep = 1;
  if (kind == Kind::TagsAndField) {
    packet.setTimeTagOffset(20);
    packet.setSequenceTagOffset(10);
    packet.addFieldModifier(port);
  } else if (kind == Kind::RandomSizes) {
    packet.setSizeModifier(std::make_unique<RandomSizes>(static_cast<uint16_t>(size)));
  }
  Stream stream;
  stream.setFrameInterval(std::chrono::nanoseconds(1));
  {
    TxBigLock big(nic.getTxQueue(0));
    stream.addPacket(big, packet);
    context.addStream(big, stream);
  }
  SlaveTokenBucket slave(nic.getMasterTokenBucket(), 1);
  TxBatch batch(nic, 0, slave);
  TxSnapshot snapshot;
  int64_t now = 1700000000000000000;
  {
    TxLock lock(nic.getTxQueue(0));
    stream.start(lock, std::chrono::system_clock::time_point(std::chrono::nanoseconds(now)));
  }
  uint64_t frames = 0;
  const auto begin = Clock::now();
  for (auto _ : state) {
    TxLock lock(nic.getTxQueue(0));
    slave.mTokens = std::numeric_limits<int32_t>::max() / 2;
    now += 8;  // eight frames due per visit
    frames += context.consume(lock, batch, snapshot,
                              std::chrono::system_clock::time_point(std::chrono::nanoseconds(now)));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  {
    TxLock lock(nic.getTxQueue(0));
    stream.stop(lock);
  }
  {
    TxBigLock big(nic.getTxQueue(0));
    context.removeStream(big, stream);
    stream.removePacket(big, packet);
  }
  if (kind == Kind::TagsAndField) packet.removeFieldModifier(port);
  nic.finalize();
  const double rate = seconds > 0 ? frames / seconds : 0;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = rate;
  state.counters["ratio_to_copy_loop"] = rate / BaselineFramesPerSecond(size, frames ? frames : 1);
}

}  // namespace

BENCHMARK_CAPTURE(BM_TransmitStream, repeat, Kind::Repeat)->Arg(64)->Arg(512)->Arg(1518);
BENCHMARK_CAPTURE(BM_TransmitStream, tags_and_field, Kind::TagsAndField)->Arg(64)->Arg(512)->Arg(1518);
BENCHMARK_CAPTURE(BM_TransmitStream, random_sizes, Kind::RandomSizes)->Arg(64)->Arg(512)->Arg(1518);

BENCHMARK_MAIN();
