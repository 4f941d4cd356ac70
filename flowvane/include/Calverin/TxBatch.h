#pragma once

#include <Calverin/SlaveTokenBucket.h>
#include <Calverin/TokenBucket.h>

#include <cstdint>

namespace Calverin {

class PhysicalInterfaceImpl;

// What one transmit thread sends with; points at the visited context's bucket.
struct TxBatch {
  TxBatch(PhysicalInterfaceImpl& interface, uint32_t queue, SlaveTokenBucket& slave)
      : mInterface(interface), mQueue(queue), mSlave(slave) {}

  PhysicalInterfaceImpl& mInterface;
  uint32_t mQueue;
  SlaveTokenBucket& mSlave;
  TokenBucket* mContextBucket = nullptr;
};

}  // namespace Calverin
