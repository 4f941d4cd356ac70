/*
 * Hands out mbufs filled with frame bytes from a cache that is refilled in bulk from a DPDK pool.
 * mNext indexes the next unused cached mbuf, and kCacheSize means the cache is empty.
 */
#include <Calverin/Engine/TxMbufPool.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/TxSnapshot.h>
#include <Calverin/Time/Nanoseconds.h>

#include <rte_mbuf.h>

#include <x86intrin.h>

#include <chrono>
#include <cstring>

namespace Calverin {
namespace {

constexpr int64_t kFailureLogInterval = 1000000000;

}  // namespace

TxMbufPool::~TxMbufPool() {
  // Only cached mbufs not yet handed out go back to the pool.
  if (mNext < kCacheSize) rte_pktmbuf_free_bulk(mCache + mNext, kCacheSize - mNext);
}

// The bulk allocation takes all kCacheSize mbufs or none, and its time is added to the snapshot in
// TSC cycles. On failure mNext stays at kCacheSize, so the next call tries again.
bool TxMbufPool::refill(unsigned size, TxSnapshot& snapshot) {
  const uint64_t start = __rdtsc();
  const int code = rte_pktmbuf_alloc_bulk(mPool, mCache, kCacheSize);
  snapshot.mBufferCycles += __rdtsc() - start;
  if (code == 0) {
    mNext = 0;
    return true;
  }
  // A pool that stays empty would log for every frame: one pair of lines a second.
  const int64_t now = SteadyNanosNow();
  // The first failure always logs. Later failures within a second of a log are only counted, and
  // the count appears with the next log.
  if (mLastFailureLog != 0 && now - mLastFailureLog < kFailureLogInterval) {
    ++mSuppressedFailures;
    return false;
  }
  FV_LOG(ERROR) << "TxMbufPool: rte_pktmbuf_alloc_bulk failed. error_code=" << code;
  if (mSuppressedFailures != 0) {
    FV_LOG(ERROR) << "TxMbufPool: allocate failed. packet_size=" << size << " (and " << mSuppressedFailures
                  << " more since the last report)";
  } else {
    FV_LOG(ERROR) << "TxMbufPool: allocate failed. packet_size=" << size;
  }
  mLastFailureLog = now;
  mSuppressedFailures = 0;
  return false;
}

rte_mbuf* TxMbufPool::allocate_and_fill(const uint8_t* data, unsigned size, TxSnapshot& snapshot) {
  if (mNext == kCacheSize && !refill(size, snapshot)) return nullptr;
  rte_mbuf* mbuf = mCache[mNext];
  mCache[mNext++] = nullptr;
  char* at = rte_pktmbuf_append(mbuf, static_cast<uint16_t>(size));
  if (!at || size > UINT16_MAX) {
    FV_LOG(ERROR) << "TxMbufPool: rte_pktmbuf_append failed. packet_size=" << size;
    rte_pktmbuf_free(mbuf);
    return nullptr;
  }
  std::memcpy(at, data, size);
  return mbuf;
}

}  // namespace Calverin
