#pragma once

#include <Calverin/Engine/MasterTokenBucket.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/SlaveTokenBucket.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Engine/TokenBucket.h>
#include <Calverin/Engine/TxBatch.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxPacket.h>
#include <Calverin/Engine/TxSnapshot.h>

#include "NullInterface.h"
#include "StagingBuffers.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace Calverin {
namespace Testing {

inline InterfaceDescriptor NonTrunkDescriptor(const std::string& name, uint64_t speed = 0) {
  InterfaceDescriptor d;
  d.name = name;
  d.type = NonTrunk;
  d.speed = speed;
  InterfaceConfig c;
  c.untagged = 1;
  d.configs.push_back(c);
  return d;
}

inline PortLocalCPUConfig OneCoreEach(const std::string& name) {
  PortLocalCPUConfig c;
  c.name = name;
  c.txcores = {-1};
  c.rxcores = {-1};
  return c;
}

// A back end that records what is handed to it instead of sending it.
class RecordingInterface : public NullInterface {
 public:
  struct Sent {
    int64_t now;
    std::vector<uint8_t> bytes;
    bool eight;  // queued by send_later_n
  };

  explicit RecordingInterface(const InterfaceDescriptor& descriptor = NonTrunkDescriptor("rec"),
                              const PortLocalCPUConfig& cpu = OneCoreEach("rec"))
      : NullInterface(cpu, descriptor, 10000000000ull) {
    setBuildsInPlace(true);
  }

  void do_send_later_stack(TxLock&, uint32_t, Stack::Packet& packet, int vlan, TxSnapshot&,
                           TimePoint now) override {
    mStack.push_back({Nanoseconds(now), std::vector<uint8_t>(packet.data(), packet.data() + packet.size()),
                      false});
    mStackVLANs.push_back(vlan);
  }
  void do_send_later(TxLock&, uint32_t, TxPacket& p, TxSnapshot&, TimePoint now) override {
    mSent.push_back({Nanoseconds(now), std::vector<uint8_t>(p.getData(), p.getData() + p.getSize()), false});
  }
  void do_send_later_n(TxLock&, uint32_t, TxPacket& p, TxSnapshot&, TimePoint now) override {
    mSent.push_back({Nanoseconds(now), std::vector<uint8_t>(p.getData(), p.getData() + p.getSize()), true});
  }
  // Runs of steady frames built in place in staging buffers, recorded as they are sent:
  // always, never (built and copied) or every other run, as a back end whose buffers are at
  // times still in flight.
  enum class InPlace { Always, Never, Alternately };
  unsigned do_claim_frame_buffers(TxLock&, uint32_t, const TxPacket& frame, uint64_t key, uint8_t** buffers,
                                  unsigned count) override {
    if (mInPlace == InPlace::Never || (mInPlace == InPlace::Alternately && (mClaims++ & 1))) return 0;
    const unsigned claimed = mStaging.claim(frame, key, buffers, count);
    mClaimed += claimed;
    return claimed;
  }
  void send_claimed(TxLock& lock, uint32_t queue, unsigned count, TxSnapshot& snapshot, TimePoint now) override {
    for (unsigned i = 0; i < count; ++i) do_send_later(lock, queue, mStaging.claimed(i), snapshot, now);
  }
  // Runs built in the stream's own buffers and handed over in one call, when the test asks
  // for them with setTakesFrameRuns(true).
  void do_send_later_run(TxLock&, uint32_t, const uint8_t* const* frames, uint16_t size, unsigned count,
                         TxSnapshot&, TimePoint now) override {
    for (unsigned i = 0; i < count; ++i)
      mSent.push_back({Nanoseconds(now), std::vector<uint8_t>(frames[i], frames[i] + size), false});
    mRunFrames += count;
  }

  // As a back end that copies every frame (the software one).
  void setBackEndBuildsInPlace(bool inPlace) { setBuildsInPlace(inPlace); }

  StagingBuffers mStaging;
  InPlace mInPlace = InPlace::Always;
  uint64_t mClaims = 0;
  uint64_t mClaimed = 0;  // frames built in place
  uint64_t mRunFrames = 0;  // frames handed over in runs of the stream's buffers

  static int64_t Nanoseconds(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }

  std::vector<Sent> mSent;
  std::vector<Sent> mStack;
  std::vector<int> mStackVLANs;
};

// Drives a stream's service by hand against a simulated clock, with buckets
// that never run dry unless a test drains them.
struct ManualTransmit {
  RecordingInterface interface;
  SpinFlag flag;
  MasterTokenBucket master{1.0};
  SlaveTokenBucket slave{master, 1};
  TokenBucket context{1000.0};
  TxBatch batch{interface, 0, slave};
  TxSnapshot snapshot;

  ManualTransmit() { refillBuckets(); }
  void refillBuckets() {
    slave.mTokens = std::numeric_limits<int32_t>::max() / 2;
    context.mTokens = 1e15;
    context.mCapacity = 1e15;
    batch.mContextBucket = &context;
  }
  static std::chrono::system_clock::time_point At(int64_t ns) {
    return std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns));
  }
};

}  // namespace Testing
}  // namespace Calverin
