#pragma once

#include <Calverin/Engine/SpinFlagLock.h>

#include <cstdint>

namespace Calverin {

class PhysicalInterfaceImpl;
class TxQueue;

// Held while frames of a transmit queue are built and sent, and by whoever
// starts or stops a stream of it or changes its frames.
class TxLock : public SpinFlagLock {
 public:
  explicit TxLock(SpinFlag& flag) : SpinFlagLock(flag) {}
  TxLock(SpinFlag& flag, std::adopt_lock_t tag) : SpinFlagLock(flag, tag) {}
  explicit TxLock(TxQueue& queue);
  TxLock(PhysicalInterfaceImpl& interface, uint32_t queue);
  TxLock(PhysicalInterfaceImpl& interface, uint32_t queue, std::adopt_lock_t tag);
};

}  // namespace Calverin
