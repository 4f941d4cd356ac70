#pragma once

#include <Calverin/Engine/PacketSegment.h>

#include <atomic>
#include <cstdint>

namespace Calverin {

// Single-producer single-consumer ring of 257 slots, so it holds up to 256
// segment pointers; the two indices sit on separate cache lines.
class SegmentRing {
 public:
  static constexpr uint32_t kSlots = 257;

  bool push(PacketSegment* segment) {
    const uint32_t writer = mWriter.load(std::memory_order_relaxed);
    const uint32_t next = writer + 1 == kSlots ? 0 : writer + 1;
    if (next == mReader.load(std::memory_order_acquire)) return false;
    mSlots[writer] = segment;
    mWriter.store(next, std::memory_order_release);
    return true;
  }
  PacketSegment* pop() {
    const uint32_t reader = mReader.load(std::memory_order_relaxed);
    if (reader == mWriter.load(std::memory_order_acquire)) return nullptr;
    PacketSegment* segment = mSlots[reader];
    mReader.store(reader + 1 == kSlots ? 0 : reader + 1, std::memory_order_release);
    return segment;
  }

 private:
  alignas(64) std::atomic<uint32_t> mWriter{0};
  alignas(64) std::atomic<uint32_t> mReader{0};
  alignas(64) PacketSegment* mSlots[kSlots] = {};
};

}  // namespace Calverin
