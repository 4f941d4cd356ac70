#pragma once

#include <Calverin/Engine/RxPacketGroup.h>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calverin {

// 128 groups indexed by the low 7 bits of the flow hash, with the indices
// used since the last reset in order of first use.
struct RxPacketHashTable {
  std::array<RxPacketGroup, 128> mGroups;
  std::vector<uint16_t> mUsed;
};

// One traffic interface's side of a batch: hashed groups and the group of
// frames without a flow hash.
struct RxInterfaceBatch {
  RxPacketHashTable mTable;
  RxPacketGroup mUnhashed;
};

// The result of one receive call, sorted per traffic interface into unicast
// and group-addressed frames and by flow hash. Built once per receive thread.
class RxBatch {
 public:
  struct RxInterfaceBatches {
    explicit RxInterfaceBatches(unsigned interfaces);
    std::vector<RxInterfaceBatch> mBatches;
    std::vector<uint32_t> mActiveIndices;
  };

  explicit RxBatch(unsigned interfaces);

  // Inline: the receive loops call it for every frame.
  void add_packet(int interface_id, const RxPacket& packet) {
    RxInterfaceBatches& side = packet.mPacketInfo.isMulticast() ? mMulticast : mUnicast;
    assert(interface_id >= 0 && static_cast<size_t>(interface_id) < side.mBatches.size());
    RxInterfaceBatch& batch = side.mBatches[static_cast<size_t>(interface_id)];
    if (batch.mTable.mUsed.empty() && batch.mUnhashed.empty()) {
      side.mActiveIndices.push_back(static_cast<uint32_t>(interface_id));
    }
    if (packet.mPacketInfo.mFlags & (PacketInfo::UDP | PacketInfo::TCP)) {
      const uint16_t index = static_cast<uint16_t>(packet.mPacketInfo.mHash & 0x7F);
      RxPacketGroup& group = batch.mTable.mGroups[index];
      if (group.empty()) batch.mTable.mUsed.push_back(index);
      group.add(packet);
    } else {
      batch.mUnhashed.add(packet);
    }
  }
  // Resets what was used; groups not listed are already empty.
  void reset();

  uint32_t mFrameCount = 0;
  uint32_t mWireBytes = 0;
  RxInterfaceBatches mUnicast;
  RxInterfaceBatches mMulticast;
};

}  // namespace Calverin
