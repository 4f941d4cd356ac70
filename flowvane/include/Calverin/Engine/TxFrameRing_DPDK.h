#pragma once

#include <Calverin/Engine/SpinFlag.h>

#include <atomic>
#include <cstdint>
#include <string>

struct rte_mbuf;
struct rte_mempool;

namespace Calverin {

class TxPacket;

// The buffers a transmit queue builds a stream's steady frames in: mbufs of a pool of their
// own, each remembering (in a field of the mbuf) the frame key it holds. A claim takes
// buffers from the pool and the NIC frees them back once the frame is out, as with any
// buffer: a buffer with the NIC is not in the pool, so it cannot be claimed and written
// again before the NIC is done with it, and the NIC's free is the plain one (no second
// reference to drop). Nothing else writes the pool's buffers, so one that comes back still
// holds its frame: the next frame of the same key writes only the bytes that change. The
// pool's per-core cache hands back the buffers freed last, which are still in the CPU's
// cache (for a NIC that is done with a frame at once), and the pool is large enough for a
// NIC that frees its buffers late; should the NIC hold all of it, frames are copied.
class TxFrameRing_DPDK {
 public:
  static constexpr unsigned kDefaultSlots = 2048;  // twice a NIC ring: most are back when reused
  static constexpr unsigned kCacheSize = 256;      // of the pool, per core: above a burst and a run
  static constexpr uint16_t kDataRoom = 2048;      // larger frames are copied as before

  TxFrameRing_DPDK() = default;
  ~TxFrameRing_DPDK();
  TxFrameRing_DPDK(const TxFrameRing_DPDK&) = delete;
  TxFrameRing_DPDK& operator=(const TxFrameRing_DPDK&) = delete;

  // The pool's name and NUMA socket; the frame buffers stay off should the pool not fit.
  void setup(std::string poolName, int socket, unsigned slots = kDefaultSlots);
  // Makes the pool, unless made already: on the thread that starts a stream, before the
  // transmit thread's first claim. Making it takes milliseconds (every buffer is touched and
  // set up), which the transmit thread would spend between a stream's first frame and its
  // second. A claim that comes first makes it itself, as it always did; one that comes while
  // another thread makes it sends by copy meanwhile.
  void prepare();
  // `count` buffers of the pool holding the frame of `key` (the ones that held another
  // given a copy of `frame`), into buffers[]; answers count, or 0 when the pool has not
  // that many left (the NIC holds them) or the frame does not fit (send it by copy then).
  unsigned claim(const TxPacket& frame, uint64_t key, uint8_t** buffers, unsigned count);
  static constexpr unsigned kMaxClaimed = 32;
  // The buffers claimed last, in order; the sender hands them to the NIC (release()).
  rte_mbuf* const* getClaimed() const { return mClaimed; }
  // The claimed buffers are the sender's now.
  void release() { mPending = 0; }
  bool isEnabled() const { return !mFailed.load(std::memory_order_acquire); }
  // Buffers of the pool neither claimed nor with the NIC (0 before the first claim).
  unsigned getAvailable() const;
  // Buffers handed out by claims so far.
  uint64_t getClaimedTotal() const { return mClaimedTotal; }

 private:
  // Under mMaking: the pool, or false where it cannot be had.
  bool create();

  std::string mPoolName;
  int mSocket = -1;
  unsigned mSlotCount = 0;
  SpinFlag mMaking;  // held while the pool is made
  std::atomic<rte_mempool*> mPool{nullptr};
  int mKeyOffset = -1;  // of the frame key in each mbuf; set before mPool
  std::atomic<bool> mFailed{false};
  rte_mbuf* mClaimed[kMaxClaimed] = {};
  unsigned mPending = 0;  // claimed and not handed over: back to the pool at the next claim
  uint64_t mClaimedTotal = 0;
};

}  // namespace Calverin
