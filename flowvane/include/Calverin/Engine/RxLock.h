#pragma once

#include <Calverin/Engine/SpinFlagLock.h>

#include <cstdint>

namespace Calverin {

class PhysicalInterfaceImpl;
class RxContext;
class RxQueue;

// Held by a receive thread while it delivers a batch, and by control threads
// that change the queue's receive contexts.
class RxLock : public SpinFlagLock {
 public:
  explicit RxLock(SpinFlag& flag) : SpinFlagLock(flag) {}
  explicit RxLock(RxQueue& queue);
  explicit RxLock(RxContext& context);
  RxLock(PhysicalInterfaceImpl& interface, uint32_t queue);
  RxLock(PhysicalInterfaceImpl& interface, uint32_t queue, std::adopt_lock_t tag);
};

}  // namespace Calverin
