#include <Calverin/Engine/TxFrameRing_DPDK.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/TxPacket.h>

#include <rte_errno.h>
#include <rte_mbuf.h>
#include <rte_mbuf_dyn.h>
#include <rte_mempool.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Calverin {
namespace {

// The frame key a buffer holds, 0 for none (a fresh mbuf is zeroed; keys start at 1).
// A field of the mbuf, not of its data room, that neither the pool nor the NIC writes.
int FrameKeyOffset() {
  static const int offset = [] {
    rte_mbuf_dynfield field{};
    std::strncpy(field.name, "flowvane_tx_frame_key", sizeof field.name - 1);
    field.size = sizeof(uint64_t);
    field.align = alignof(uint64_t);
    return rte_mbuf_dynfield_register(&field);
  }();
  return offset;
}

}  // namespace

TxFrameRing_DPDK::~TxFrameRing_DPDK() {
  // Buffers with the NIC go back to the pool when it is done; the pool stays for the next ring.
  if (mPending) rte_pktmbuf_free_bulk(mClaimed, mPending);
}

void TxFrameRing_DPDK::setup(std::string poolName, int socket, unsigned slots) {
  mPoolName = std::move(poolName);
  mSocket = socket;
  mSlotCount = slots;
}

bool TxFrameRing_DPDK::create() {
  if (mPool.load(std::memory_order_acquire)) return true;
  if (mFailed.load(std::memory_order_acquire)) return false;
  mKeyOffset = FrameKeyOffset();
  if (mSlotCount == 0 || mKeyOffset < 0) {
    if (mSlotCount != 0) FV_LOG(WARNING) << "TxFrameRing: no mbuf field for the frame key; frames are copied";
    mFailed.store(true, std::memory_order_release);
    return false;
  }
  // A pool of an earlier interface on the port stays (buffers of it may sit in the NIC): reuse it.
  rte_mempool* pool = rte_mempool_lookup(mPoolName.c_str());
  if (!pool) {
    // The software pool, whose put and get leave the buffers' bytes as they are.
    pool = rte_pktmbuf_pool_create_by_ops(mPoolName.c_str(), mSlotCount, std::min(kCacheSize, mSlotCount / 2), 0,
                                          static_cast<uint16_t>(RTE_PKTMBUF_HEADROOM + kDataRoom), mSocket,
                                          "ring_mp_mc");
  }
  if (!pool) {
    FV_LOG(WARNING) << "TxFrameRing: no pool " << mPoolName << " of " << mSlotCount << " buffers ("
                    << rte_strerror(rte_errno) << "); frames are copied";
    mFailed.store(true, std::memory_order_release);
    return false;
  }
  mPool.store(pool, std::memory_order_release);
  return true;
}

void TxFrameRing_DPDK::prepare() {
  std::lock_guard<SpinFlag> making(mMaking);
  create();
}

unsigned TxFrameRing_DPDK::getAvailable() const {
  rte_mempool* const pool = mPool.load(std::memory_order_acquire);
  return pool ? rte_mempool_avail_count(pool) : 0;
}

unsigned TxFrameRing_DPDK::claim(const TxPacket& frame, uint64_t key, uint8_t** buffers, unsigned count) {
  if (mFailed.load(std::memory_order_relaxed) || count == 0 || count > kMaxClaimed || frame.getSize() > kDataRoom) {
    return 0;
  }
  rte_mempool* pool = mPool.load(std::memory_order_acquire);
  if (!pool) {
    // Never waits for another thread that makes the pool: the frames go by copy meanwhile.
    if (!mMaking.try_lock()) return 0;
    std::lock_guard<SpinFlag> making(mMaking, std::adopt_lock);
    if (!create()) return 0;
    pool = mPool.load(std::memory_order_relaxed);
  }
  if (mPending) {  // claimed before and not sent: their bytes are still the key's frame
    rte_pktmbuf_free_bulk(mClaimed, mPending);
    mPending = 0;
  }
  // Without the reset of rte_pktmbuf_alloc: only this ring sets the pool's buffers up, and
  // leaves all but the lengths as the pool made them (no offload flags, one segment, the
  // default head room); the free that gives one back leaves one segment and one reference.
  if (rte_mempool_get_bulk(pool, reinterpret_cast<void**>(mClaimed), count) != 0) return 0;
  mPending = count;
  mClaimedTotal += count;
  const uint16_t size = frame.getSize();
  for (unsigned i = 0; i < count; ++i) {
    rte_mbuf* mbuf = mClaimed[i];
    __rte_mbuf_raw_sanity_check(mbuf);
    mbuf->data_len = size;
    mbuf->pkt_len = size;
    buffers[i] = rte_pktmbuf_mtod(mbuf, uint8_t*);
    uint64_t* held = RTE_MBUF_DYNFIELD(mbuf, mKeyOffset, uint64_t*);
    if (*held == key) continue;
    std::memcpy(buffers[i], frame.getData(), size);
    *held = key;
  }
  return count;
}

}  // namespace Calverin
