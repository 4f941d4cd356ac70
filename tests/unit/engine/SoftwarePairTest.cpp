#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/PhysicalInterfaceImpl_Fake.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/RxPacketGroup.h>
#include <Calverin/Engine/RxQueue.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxQueue.h>

#include "LogCapture.h"
#include "RecordingInterface.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace Calverin {
namespace {

using namespace Testing;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr unsigned kTimeTagOffset = 20;
constexpr unsigned kSequenceTagOffset = 10;

// Keeps what the receiving side saw of each frame.
struct Recorder : RxGroupSink {
  struct Frame {
    uint32_t length;
    uint64_t timeTag;
    uint64_t sequence;
    bool sequenceValid;
  };
  void process_group(RxLock&, int, const RxPacketGroup& group, bool,
                     std::chrono::system_clock::time_point) override {
    std::lock_guard<std::mutex> guard(mutex);
    for (const RxPacket& p : group) {
      Frame f{p.mLength, 0, 0, false};
      if (p.mLength >= kTimeTagOffset) {
        f.timeTag = PacketTagFormat::ReadTimeTag(p.mData + p.mLength - kTimeTagOffset);
        f.sequenceValid =
            PacketTagFormat::ReadSequenceTag(p.mData + p.mLength - kSequenceTagOffset, f.sequence);
      }
      frames.push_back(f);
    }
  }
  std::vector<Frame> copy() {
    std::lock_guard<std::mutex> guard(mutex);
    return frames;
  }
  std::mutex mutex;
  std::vector<Frame> frames;
};

// What the stream controller does when a stream turns active or inactive:
// the stack packets get what the stream leaves of the context's rate.
struct ControllerGlue : Stream::Listener {
  ControllerGlue(Stream& s, PhysicalInterfaceImpl& i) : stream(s), interface(i) {}
  void onStreamActive(TxLock&) override {
    TxContext& context = interface.getTxQueue(0).getTxContext(0);
    allocation = stream.calculateBandwidthAllocation(false);
    context.setStackRate(context.getStackRate() - allocation);
    interface.allocateBandwidth(allocation);
    ++active;
  }
  void onStreamInactive(TxLock&) override {
    TxContext& context = interface.getTxQueue(0).getTxContext(0);
    context.setStackRate(context.getStackRate() + allocation);
    interface.deallocateBandwidth(allocation);
    ++inactive;
  }
  Stream& stream;
  PhysicalInterfaceImpl& interface;
  double allocation = 0;
  std::atomic<int> active{0};
  std::atomic<int> inactive{0};
};

PortLocalCPUConfig ReceivingOn(int32_t core) {
  PortLocalCPUConfig config = OneCoreEach("virtual1");
  config.rxcores = {core};
  return config;
}

// Two started software interfaces; a stream on the first, a recorder on the second. The
// threads are unpinned, so they share cores and back off when idle, unless the receiving
// thread is given a core of its own.
struct RunningPair {
  explicit RunningPair(uint64_t speedA = 0, int32_t ownReceiveCore = -1)
      : a(nullptr, OneCoreEach("virtual0"), NonTrunkDescriptor("virtual0", speedA)),
        b(&a, ReceivingOn(ownReceiveCore), NonTrunkDescriptor("virtual1")) {
    if (ownReceiveCore != -1) b.setSharedCores({});
    const auto t = std::chrono::system_clock::now();
    a.start(t);
    b.start(t);
    RxLock lock(b, 0);
    b.getRxQueue(0).getRxContext(0).addGroupSink(lock, recorder);
  }
  ~RunningPair() {
    {
      TxLock lock(a, 0);
      stream.stop(lock);
    }
    {
      TxBigLock big(a, 0);
      context().removeStream(big, stream);
      stream.removePacket(big, packet);
    }
    {
      RxLock lock(b, 0);
      b.getRxQueue(0).getRxContext(0).removeGroupSink(lock, recorder);
    }
    a.finalize();
    b.finalize();
  }
  TxContext& context() { return a.getTxQueue(0).getTxContext(0); }
  void attach(size_t frameSize) {
    const Bytes frame = UdpFrame(frameSize);
    packet.getTxPacket().assign(frame.data(), frame.data() + frame.size(), 0);
    packet.getTxPacket().setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
    packet.setTimeTagOffset(kTimeTagOffset);
    packet.setSequenceTagOffset(kSequenceTagOffset);
    stream.setListener(&glue);
    TxBigLock big(a, 0);
    stream.addPacket(big, packet);
    context().addStream(big, stream);
  }
  void startStream() {
    {
      TxLock lock(a, 0);
      stream.start(lock, std::chrono::system_clock::now());
    }
    stream.wakeTransmitter();
  }
  // Waits until `done` holds or the deadline passes, ticking the statistics.
  template <typename Done>
  bool waitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(100));
      a.printStats();
      b.printStats();
    }
    return true;
  }

  PhysicalInterfaceImpl_Fake a;
  PhysicalInterfaceImpl_Fake b;
  Recorder recorder;
  StreamPacket packet;
  Stream stream;
  ControllerGlue glue{stream, a};
};

bool HasLine(const LogCapture& capture, const std::string& prefix, const std::string& part) {
  for (const auto& text : capture.texts()) {
    if (text.rfind(prefix, 0) == 0 && text.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string Prefix(const char* kind, const std::string& name) {
  std::string padded = name;
  if (padded.size() < 10) padded.insert(0, 10 - padded.size(), ' ');
  return std::string("===== ") + kind + " stats for " + padded + "[0]:";
}

TEST(SoftwarePairTest, StreamIsReceivedCountedAndPrinted) {
  LogCapture capture(Logging::INFO);
  RunningPair pair;
  pair.attach(128);
  pair.stream.setFrameInterval(microseconds(10));
  pair.stream.setNumberOfPackets(2000);
  pair.startStream();
  ASSERT_TRUE(pair.waitFor([&] { return pair.recorder.copy().size() >= 2000; }));
  const auto frames = pair.recorder.copy();
  ASSERT_EQ(2000u, frames.size());
  for (uint64_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].sequenceValid) << i;
    ASSERT_EQ(i, frames[i].sequence);
    ASSERT_EQ(128u, frames[i].length);
  }
  ASSERT_TRUE(pair.waitFor([&] {
    return HasLine(capture, Prefix("Tx", pair.a.getName()), " Tx.Packets=2000 ") &&
           HasLine(capture, Prefix("Rx", pair.b.getName()), " Rx.Packets=2000 ");
  }));
  EXPECT_TRUE(HasLine(capture, Prefix("Rx", pair.b.getName()), " Rx.Bandwidth=2.432M "));
  EXPECT_TRUE(pair.waitFor([&] { return pair.glue.inactive == 1; }));
  EXPECT_EQ(1, pair.glue.active);
  EXPECT_FALSE(pair.a.isOverallocated());
  EXPECT_DOUBLE_EQ(pair.context().getRate(), pair.context().getStackRate());
}

TEST(SoftwarePairTest, TimeTagsFollowGapsAndBursts) {
  RunningPair pair;
  pair.attach(100);
  const int64_t interval = 200000, gap = 3000000;  // 200 us within a burst, 3 ms between bursts
  pair.stream.setFrameInterval(std::chrono::nanoseconds(interval));
  pair.stream.setMultipleBurstModifier(std::chrono::nanoseconds(gap), 4);
  pair.stream.setNumberOfPackets(40);
  pair.startStream();
  ASSERT_TRUE(pair.waitFor([&] { return pair.recorder.copy().size() >= 40; }));
  const auto frames = pair.recorder.copy();
  ASSERT_EQ(40u, frames.size());
  // The first frame goes at activation; frame k is due at its offset in the
  // schedule. A busy machine may delay frames (the stream then catches up),
  // but none may leave before it is due.
  const int64_t first = static_cast<int64_t>(frames[0].timeTag) * 10;
  int64_t due = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    if (k > 0) due += (k % 4 == 0) ? gap : interval;
    const int64_t sent = static_cast<int64_t>(frames[k].timeTag) * 10 - first;
    EXPECT_GE(sent, due - 10) << "frame " << k << " went out early";
  }
}

TEST(SoftwarePairTest, ConfiguredSpeedCapsTheStream) {
  RunningPair pair(100);  // 100 Mbit/s on the sending interface
  pair.attach(1000);
  pair.stream.setFrameInterval(microseconds(20));  // 409.6 Mbit/s asked for
  pair.startStream();
  ASSERT_TRUE(pair.waitFor([&] {
    const auto f = pair.recorder.copy();
    return f.size() > 100 && (f.back().timeTag - f.front().timeTag) * 10 > 500000000;
  }));
  const auto frames = pair.recorder.copy();
  const uint64_t wire = (frames.size() - 1) * (1000 + 24) * 8ull;
  const double ns = static_cast<double>(frames.back().timeTag - frames.front().timeTag) * 10;
  const double megabits = wire / ns * 1000;
  // The master bucket lets out at most 99.5 % of the configured speed, plus
  // the bucket's 16 us and one frame. A loaded machine may send much less (the
  // transmit thread shares its core): that the stream ran is shown by the wait.
  EXPECT_LE(megabits, 99.5 * 1.02);
  EXPECT_TRUE(pair.a.isOverallocated());
}

// A core this process may run on; the last, which the other threads of a test are least
// likely to be pinned to.
int32_t AllowedCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return -1;
  for (int core = CPU_SETSIZE - 1; core >= 0; --core) {
    if (CPU_ISSET(core, &set)) return core;
  }
  return -1;
}

// Frames 3 ms apart leave both threads idle in between: on shared cores they sleep, and
// each frame still arrives, in order.
TEST(SoftwarePairTest, SharedCoreThreadsSleepBetweenFramesAndMissNone) {
  RunningPair pair;
  ASSERT_TRUE(pair.a.isCoreShared(-1));
  pair.attach(128);
  pair.stream.setFrameInterval(milliseconds(3));
  pair.stream.setNumberOfPackets(60);
  pair.startStream();
  ASSERT_TRUE(pair.waitFor([&] { return pair.recorder.copy().size() >= 60; }));
  const auto frames = pair.recorder.copy();
  ASSERT_EQ(60u, frames.size());
  for (uint64_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].sequenceValid) << i;
    EXPECT_EQ(i, frames[i].sequence);
  }
  // On a loaded machine the yields alone may fill the gaps between frames: once idle for
  // longer, both threads come to sleep.
  EXPECT_TRUE(pair.waitFor([&] { return pair.a.getTxWaker(0).getSleeps() > 0; }));
  EXPECT_TRUE(pair.waitFor([&] { return pair.b.getRxWaker(0).getSleeps() > 0; }));
}

// A receiving thread on a core of its own keeps polling however long it finds nothing.
TEST(SoftwarePairTest, DedicatedCoreReceiveThreadKeepsPolling) {
  const int32_t core = AllowedCore();
  ASSERT_NE(-1, core);
  RunningPair pair(0, core);
  ASSERT_FALSE(pair.b.isCoreShared(core));
  pair.attach(128);
  pair.stream.setFrameInterval(milliseconds(3));
  pair.stream.setNumberOfPackets(40);
  pair.startStream();
  ASSERT_TRUE(pair.waitFor([&] { return pair.recorder.copy().size() >= 40; }));
  EXPECT_EQ(40u, pair.recorder.copy().size());
  EXPECT_EQ(0u, pair.b.getRxWaker(0).getSleeps());
}

}  // namespace
}  // namespace Calverin
