#pragma once

#include <Calverin/Engine/SpinFlagLock.h>

#include <cstdint>

namespace Calverin {

class PhysicalInterfaceImpl;
class TxQueue;

// Held by the transmit thread for a whole pass and by whoever adds or removes
// streams, ports or packet dumps of the queue; taken before TxLock.
class TxBigLock : public SpinFlagLock {
 public:
  explicit TxBigLock(SpinFlag& flag) : SpinFlagLock(flag) {}
  TxBigLock(SpinFlag& flag, std::adopt_lock_t tag) : SpinFlagLock(flag, tag) {}
  explicit TxBigLock(TxQueue& queue);
  TxBigLock(PhysicalInterfaceImpl& interface, uint32_t queue);
  TxBigLock(PhysicalInterfaceImpl& interface, uint32_t queue, std::adopt_lock_t tag);
};

}  // namespace Calverin
