#pragma once

#include <cstdint>

struct rte_mbuf;
struct rte_mempool;

namespace Calverin {

struct TxSnapshot;

// A transmit queue's cache of pre-allocated buffers, refilled 64 at a time, so that
// copying a frame out costs no pool call per frame.
class TxMbufPool {
 public:
  static constexpr uint32_t kCacheSize = 64;

  TxMbufPool() = default;
  ~TxMbufPool();
  TxMbufPool(const TxMbufPool&) = delete;
  TxMbufPool& operator=(const TxMbufPool&) = delete;

  void setPool(rte_mempool* pool) { mPool = pool; }
  rte_mempool* getPool() const { return mPool; }
  // A buffer holding a copy of the bytes, or null (logged at ERROR; an empty pool's
  // lines at most once a second, with the number left out).
  rte_mbuf* allocate_and_fill(const uint8_t* data, unsigned size, TxSnapshot& snapshot);
  uint32_t cached() const { return kCacheSize - mNext; }

 private:
  bool refill(unsigned size, TxSnapshot& snapshot);

  rte_mempool* mPool = nullptr;
  rte_mbuf* mCache[kCacheSize] = {};
  uint32_t mNext = kCacheSize;
  int64_t mLastFailureLog = 0;     // steady clock, nanoseconds
  uint64_t mSuppressedFailures = 0;
};

}  // namespace Calverin
