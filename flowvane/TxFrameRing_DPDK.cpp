#include <Calverin/TxFrameRing_DPDK.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/TxPacket.h>

#include <rte_errno.h>
#include <rte_mbuf.h>
#include <rte_mempool.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Calverin {

TxFrameRing_DPDK::~TxFrameRing_DPDK() {
  // Our references only: a buffer still with the NIC goes back to the pool when it is done.
  for (Slot& slot : mSlots) {
    if (slot.mbuf) rte_pktmbuf_free(slot.mbuf);
  }
}

void TxFrameRing_DPDK::setup(std::string poolName, int socket, unsigned slots) {
  mPoolName = std::move(poolName);
  mSocket = socket;
  mSlotCount = slots;
}

bool TxFrameRing_DPDK::create() {
  if (mSlotCount == 0) {
    mFailed = true;
    return false;
  }
  // A pool of an earlier interface on the port stays (buffers of it may sit in the NIC): reuse it.
  mPool = rte_mempool_lookup(mPoolName.c_str());
  if (!mPool) {
    mPool = rte_pktmbuf_pool_create(mPoolName.c_str(), mSlotCount, 0, 0,
                                    static_cast<uint16_t>(RTE_PKTMBUF_HEADROOM + kDataRoom), mSocket);
  }
  if (!mPool) {
    FV_LOG(WARNING) << "TxFrameRing: no pool " << mPoolName << " of " << mSlotCount << " buffers ("
                    << rte_strerror(rte_errno) << "); frames are copied";
    mFailed = true;
    return false;
  }
  if (!grow()) {
    mFailed = true;
    return false;
  }
  return true;
}

bool TxFrameRing_DPDK::grow() {
  const unsigned have = static_cast<unsigned>(mSlots.size());
  const unsigned add = std::min(have == 0 ? std::min(kInitialSlots, mSlotCount) : have, mSlotCount - have);
  if (add == 0 || mPoolEmpty) return false;
  std::vector<rte_mbuf*> mbufs(add, nullptr);
  if (rte_pktmbuf_alloc_bulk(mPool, mbufs.data(), add) != 0) {
    mPoolEmpty = true;  // an earlier ring's buffers, still with the NIC: the ring stays as it is
    return false;
  }
  std::vector<Slot> added(add);
  for (unsigned i = 0; i < add; ++i) added[i].mbuf = mbufs[i];
  mSlots.insert(mSlots.begin() + mNext, added.begin(), added.end());
  return true;
}

bool TxFrameRing_DPDK::available(unsigned count, uint8_t** buffers, bool& sameKey, uint64_t key) {
  const unsigned size = static_cast<unsigned>(mSlots.size());
  if (count > size) return false;
  bool same = true;
  // One pass over the buffers' first lines: the count, the data pointer, the key.
  for (unsigned i = 0, slot = mNext; i < count; ++i, slot = slot + 1 == size ? 0 : slot + 1) {
    rte_mbuf* mbuf = mSlots[slot].mbuf;
    if (rte_mbuf_refcnt_read(mbuf) != 1) return false;  // still with the NIC
    mClaimed[i] = mbuf;
    buffers[i] = rte_pktmbuf_mtod(mbuf, uint8_t*);
    same &= mSlots[slot].key == key;
  }
  sameKey = same;
  return true;
}

unsigned TxFrameRing_DPDK::claim(const TxPacket& frame, uint64_t key, uint8_t** buffers, unsigned count) {
  if (mFailed || count > kMaxClaimed || frame.getSize() > kDataRoom) return 0;
  if (mSlots.empty() && !create()) return 0;
  bool sameKey = true;
  if (!available(count, buffers, sameKey, key) && !(grow() && available(count, buffers, sameKey, key))) return 0;
  // The NIC's reads of those buffers happened before it dropped its references.
  std::atomic_thread_fence(std::memory_order_acquire);
  const unsigned size = static_cast<unsigned>(mSlots.size());
  const unsigned first = mNext;
  mNext = first + count >= size ? first + count - size : first + count;
  if (sameKey) return count;
  for (unsigned i = 0, slot = first; i < count; ++i, slot = slot + 1 == size ? 0 : slot + 1) {
    Slot& s = mSlots[slot];
    if (s.key == key) continue;
    rte_pktmbuf_reset(s.mbuf);
    s.mbuf->data_len = frame.getSize();
    s.mbuf->pkt_len = frame.getSize();
    buffers[i] = rte_pktmbuf_mtod(s.mbuf, uint8_t*);
    std::memcpy(buffers[i], frame.getData(), frame.getSize());
    s.key = key;
  }
  return count;
}

}  // namespace Calverin
