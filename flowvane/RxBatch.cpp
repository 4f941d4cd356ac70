#include <Calverin/RxBatch.h>

#include <cassert>

namespace Calverin {
namespace {

void Reset(RxBatch::RxInterfaceBatches& side) {
  for (uint32_t index : side.mActiveIndices) {
    RxInterfaceBatch& batch = side.mBatches[index];
    for (uint16_t used : batch.mTable.mUsed) batch.mTable.mGroups[used].reset();
    batch.mTable.mUsed.clear();
    batch.mUnhashed.reset();
  }
  side.mActiveIndices.clear();
}

}  // namespace

RxBatch::RxInterfaceBatches::RxInterfaceBatches(unsigned interfaces) : mBatches(interfaces) {
  mActiveIndices.reserve(interfaces);
}

RxBatch::RxBatch(unsigned interfaces) : mUnicast(interfaces), mMulticast(interfaces) {}

void RxBatch::add_packet(int interface_id, const RxPacket& packet) {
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

void RxBatch::reset() {
  Reset(mUnicast);
  Reset(mMulticast);
  mFrameCount = 0;
  mWireBytes = 0;
}

}  // namespace Calverin
