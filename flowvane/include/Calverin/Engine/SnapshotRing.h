#pragma once

#include <atomic>
#include <cstdint>

namespace Calverin {

// Hands one statistics snapshot at a time from a packet thread to the main
// thread: two slots, at most one unread; a push that finds it full is dropped.
template <typename Snapshot>
class SnapshotRing {
 public:
  bool push(const Snapshot& snapshot) {
    const uint64_t producer = mProducer.load(std::memory_order_relaxed);
    const uint64_t next = (producer + 1) % 2;
    if (next == mConsumer.load(std::memory_order_acquire)) return false;
    mSlots[producer] = snapshot;
    mProducer.store(next, std::memory_order_release);
    return true;
  }
  bool ready() const {
    return mConsumer.load(std::memory_order_relaxed) != mProducer.load(std::memory_order_acquire);
  }
  bool pop(Snapshot& out) {
    const uint64_t consumer = mConsumer.load(std::memory_order_relaxed);
    if (consumer == mProducer.load(std::memory_order_acquire)) return false;
    out = mSlots[consumer];
    mConsumer.store((consumer + 1) % 2, std::memory_order_release);
    return true;
  }

 private:
  alignas(128) std::atomic<uint64_t> mProducer{0};
  alignas(128) std::atomic<uint64_t> mConsumer{0};
  Snapshot mSlots[2]{};
};

}  // namespace Calverin
