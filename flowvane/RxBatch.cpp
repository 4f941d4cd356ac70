/*
 * Keeps separate per-interface receive batches for unicast and multicast traffic. Between passes
 * it empties only the interfaces and hash groups recorded as used, so the cost of a reset follows
 * the traffic seen rather than the table size.
 */
#include <Calverin/Engine/RxBatch.h>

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
  // The index list is cleared last because the loop above iterates over it.
  side.mActiveIndices.clear();
}

}  // namespace

RxBatch::RxInterfaceBatches::RxInterfaceBatches(unsigned interfaces) : mBatches(interfaces) {
  mActiveIndices.reserve(interfaces);
}

RxBatch::RxBatch(unsigned interfaces) : mUnicast(interfaces), mMulticast(interfaces) {}

void RxBatch::reset() {
  Reset(mUnicast);
  Reset(mMulticast);
  mFrameCount = 0;
  mWireBytes = 0;
}

}  // namespace Calverin
