// Frames per CPU second of one transmit thread's visits: a stream served by its
// transmit context into a back end that only copies each frame out, beside a
// plain repeated frame of the same size and a bare loop that copies the same
// frames, all in the same run (the ratios are printed as counters).
#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/SlaveTokenBucket.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxBatch.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxPacket.h>
#include <Calverin/Engine/TxQueue.h>
#include <Calverin/Engine/TxSnapshot.h>

#include "../tests/unit/engine/NullInterface.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace Calverin;

// The calling thread's CPU time in seconds: on a loaded machine the figures then leave out
// the time the thread waited for its core, so ratios measured one after the other agree.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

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
      // A line fast enough that the context's bucket lets every run of eight out at every
      // size: the figures then compare the frames, not visits that send fewer.
      : NullInterface(c, d, 1000000000000000ull) {
    setTakesFrameRuns(true);
  }
  void do_send_later(TxLock&, uint32_t, TxPacket& p, TxSnapshot&, TimePoint) override {
    sink.copy(p.getData(), p.getSize());
  }
  void do_send_later_run(TxLock&, uint32_t, const uint8_t* const* frames, uint16_t size, unsigned count,
                         TxSnapshot&, TimePoint) override {
    for (unsigned i = 0; i < count; ++i) sink.copy(frames[i], size);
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
  const double start = CpuSeconds();
  for (uint64_t i = 0; i < frames; ++i) {
    sink.copy(frame.data(), frame.size());
    benchmark::ClobberMemory();
  }
  const double seconds = CpuSeconds() - start;
  return frames / seconds;
}

// One transmit context with one stream of the kind, served visit by visit as the transmit
// thread would, eight frames due per visit.
class TransmitBed {
 public:
  TransmitBed(Kind kind, size_t size) : mKind(kind), mNic(Cpu(), Descriptor()) {
    mNic.start(std::chrono::system_clock::now());
    const auto frame = UdpFrame(size);
    mPacket.getTxPacket().assign(frame.data(), frame.data() + frame.size(), 0);
    mPacket.getTxPacket().setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
    mPacket.setEnabledLengthCorrections(StreamPacket::Layer3Length | StreamPacket::Layer4Length);
    mPort.mOffset = 34;
    mPort.mLength = 2;
    mPort.mMinimum = mPort.mCurrent = 1000;
    mPort.mMaximum = 2000;
    mPort.mStep = 1;
    if (kind == Kind::TagsAndField) {
      mPacket.setTimeTagOffset(20);
      mPacket.setSequenceTagOffset(10);
      mPacket.addFieldModifier(mPort);
    } else if (kind == Kind::RandomSizes) {
      mPacket.setSizeModifier(std::make_unique<RandomSizes>(static_cast<uint16_t>(size)));
    }
    mStream.setFrameInterval(std::chrono::nanoseconds(1));
    {
      TxBigLock big(mNic.getTxQueue(0));
      mStream.addPacket(big, mPacket);
      context().addStream(big, mStream);
    }
    TxLock lock(mNic.getTxQueue(0));
    mStream.start(lock, std::chrono::system_clock::time_point(std::chrono::nanoseconds(mNow)));
  }
  ~TransmitBed() {
    {
      TxLock lock(mNic.getTxQueue(0));
      mStream.stop(lock);
    }
    {
      TxBigLock big(mNic.getTxQueue(0));
      context().removeStream(big, mStream);
      mStream.removePacket(big, mPacket);
    }
    if (mKind == Kind::TagsAndField) mPacket.removeFieldModifier(mPort);
    mNic.finalize();
  }
  // One visit; answers the frames sent.
  uint32_t visit() {
    TxLock lock(mNic.getTxQueue(0));
    mSlave.mTokens = std::numeric_limits<int32_t>::max() / 2;
    mNow += 8;  // eight frames due per visit
    return context().consume(lock, mBatch, mSnapshot,
                             std::chrono::system_clock::time_point(std::chrono::nanoseconds(mNow)));
  }
  // Frames per second over `visits` visits.
  double rate(uint64_t visits) {
    uint64_t frames = 0;
    const double begin = CpuSeconds();
    for (uint64_t i = 0; i < visits; ++i) frames += visit();
    return frames / (CpuSeconds() - begin);
  }

 private:
  static PortLocalCPUConfig Cpu() {
    PortLocalCPUConfig cpu;
    cpu.txcores = {-1};
    cpu.rxcores = {-1};
    return cpu;
  }
  static InterfaceDescriptor Descriptor() {
    InterfaceDescriptor descriptor;
    descriptor.name = "bench0";
    descriptor.type = NonTrunk;
    descriptor.configs.resize(1);
    descriptor.configs[0].untagged = 1;
    return descriptor;
  }
  TxContext& context() { return mNic.getTxQueue(0).getTxContext(0); }

  Kind mKind;
  CopyingInterface mNic;
  StreamPacket mPacket;
  FieldModifier mPort;
  Stream mStream;
  SlaveTokenBucket mSlave{mNic.getMasterTokenBucket(), 1};
  TxBatch mBatch{mNic, 0, mSlave};
  TxSnapshot mSnapshot;
  int64_t mNow = 1700000000000000000;
};

// The kind's frames per second, beside a plain repeated frame of the same size and a bare
// copy loop measured in the same run (ratios printed as counters).
void BM_TransmitStream(benchmark::State& state, Kind kind) {
  const size_t size = static_cast<size_t>(state.range(0));
  uint64_t frames = 0, visits = 0;
  double seconds = 0;
  {
    TransmitBed bed(kind, size);
    const double begin = CpuSeconds();
    for (auto _ : state) {
      frames += bed.visit();
      ++visits;
    }
    seconds = CpuSeconds() - begin;
  }
  const double rate = seconds > 0 ? frames / seconds : 0;
  const double repeat = TransmitBed(Kind::Repeat, size).rate(visits ? visits : 1);
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = rate;
  state.counters["ratio_to_repeat"] = rate / repeat;
  state.counters["ratio_to_copy_loop"] = rate / BaselineFramesPerSecond(size, frames ? frames : 1);
}

}  // namespace

BENCHMARK_CAPTURE(BM_TransmitStream, repeat, Kind::Repeat)->Arg(64)->Arg(512)->Arg(1518);
BENCHMARK_CAPTURE(BM_TransmitStream, tags_and_field, Kind::TagsAndField)->Arg(64)->Arg(512)->Arg(1518);
BENCHMARK_CAPTURE(BM_TransmitStream, random_sizes, Kind::RandomSizes)->Arg(64)->Arg(512)->Arg(1518);

BENCHMARK_MAIN();
