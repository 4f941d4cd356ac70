#pragma once

#include <Calverin/BasicSpinFlag.h>

#include <atomic>
#include <cstdint>

namespace Calverin {

// The packet engine's lock. A waiter gives up its core once every 1024 attempts: on a core
// shared with the holder, spinning only keeps the holder from finishing. Packet threads never
// sleep while holding one. It counts how often it was taken, so that a packet thread that
// gives way to a waiter can tell when the waiter has been in, even if it has left again.
class SpinFlag : public BasicSpinFlag<SpinPolicy::YieldEvery<1024>> {
  using Base = BasicSpinFlag<SpinPolicy::YieldEvery<1024>>;

 public:
  void lock() noexcept {
    Base::lock();
    countTaking();
  }
  bool try_lock() noexcept {
    if (!Base::try_lock()) return false;
    countTaking();
    return true;
  }
  // How often the flag was taken (wrapping); only its changes mean anything.
  std::uint32_t getTakings() const noexcept { return mTakings.load(std::memory_order_relaxed); }

 private:
  // Written only by the holder, so no read-modify-write is needed.
  void countTaking() noexcept { mTakings.store(mTakings.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  std::atomic<std::uint32_t> mTakings{0};
};

}  // namespace Calverin
