#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rte_mbuf;
struct rte_mempool;

namespace Calverin {

class TxPacket;

// The buffers a transmit queue builds a stream's steady frames in: a ring of mbufs of a
// pool of their own, each remembering the frame key it holds. A buffer keeps one reference
// of ours; the NIC gets another for each send and drops it once the frame is out, so that
// a buffer whose count is back to one may be written again and is never handed back to
// the pool. The next frame of the same key writes only the bytes that change.
// The ring starts small, so that its buffers stay in the cache for a NIC that is done with a
// frame at once, and grows (up to its pool) when it comes round to a buffer still with the
// NIC, as a NIC that frees its buffers late keeps many.
class TxFrameRing_DPDK {
 public:
  static constexpr unsigned kDefaultSlots = 2048;  // twice a NIC ring: most are back when reused
  static constexpr unsigned kInitialSlots = 128;   // above a burst and a run queued
  static constexpr uint16_t kDataRoom = 2048;      // larger frames are copied as before

  TxFrameRing_DPDK() = default;
  ~TxFrameRing_DPDK();
  TxFrameRing_DPDK(const TxFrameRing_DPDK&) = delete;
  TxFrameRing_DPDK& operator=(const TxFrameRing_DPDK&) = delete;

  // The pool's name and NUMA socket; it is made at the first claim, when the pools that the
  // interface needs are made, and the ring stays off should it not fit.
  void setup(std::string poolName, int socket, unsigned slots = kDefaultSlots);
  // The next `count` buffers of the ring holding the frame of `key` (the ones that held
  // another given a copy of `frame`), into buffers[]; answers count, or 0 when one of them
  // is still with the NIC or the frame does not fit (send it by copy then).
  unsigned claim(const TxPacket& frame, uint64_t key, uint8_t** buffers, unsigned count);
  static constexpr unsigned kMaxClaimed = 8;
  // The buffers claimed last, in order; the sender takes the NIC's reference on each.
  rte_mbuf* const* getClaimed() const { return mClaimed; }
  bool isEnabled() const { return !mFailed; }
  // Buffers in the ring: none before the first claim.
  unsigned getSize() const { return static_cast<unsigned>(mSlots.size()); }

 private:
  bool create();
  // Whether the `count` buffers from mNext on are back from the NIC; if so they are in
  // mClaimed, their data in buffers[], and sameKey says whether all hold the key's frame.
  bool available(unsigned count, uint8_t** buffers, bool& sameKey, uint64_t key);
  // Adds buffers of the pool in front of mNext; false when it has none left.
  bool grow();

  std::string mPoolName;
  int mSocket = -1;
  unsigned mSlotCount = 0;  // of the pool; the ring has mSlots.size()
  rte_mempool* mPool = nullptr;
  bool mFailed = false;
  bool mPoolEmpty = false;
  struct Slot {
    rte_mbuf* mbuf = nullptr;
    uint64_t key = 0;
  };
  std::vector<Slot> mSlots;
  rte_mbuf* mClaimed[kMaxClaimed] = {};
  unsigned mNext = 0;
};

}  // namespace Calverin
