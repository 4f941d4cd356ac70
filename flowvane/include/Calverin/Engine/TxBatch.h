#pragma once

#include <Calverin/Engine/SlaveTokenBucket.h>
#include <Calverin/Engine/TokenBucket.h>

#include <cstdint>
#include <vector>

namespace Calverin {

class PacketDump;
class PhysicalInterfaceImpl;

// What one transmit thread sends with; points at the visited context's bucket.
struct TxBatch {
  TxBatch(PhysicalInterfaceImpl& interface, uint32_t queue, SlaveTokenBucket& slave)
      : mInterface(interface), mQueue(queue), mSlave(slave) {}

  PhysicalInterfaceImpl& mInterface;
  uint32_t mQueue;
  SlaveTokenBucket& mSlave;
  TokenBucket* mContextBucket = nullptr;
  // The visited context's packet dumps; null when it has none.
  const std::vector<PacketDump*>* mPacketDumps = nullptr;
};

}  // namespace Calverin
