#pragma once

#include <Calverin/Engine/TxFrameRing_DPDK.h>
#include <Calverin/Engine/TxMbufPool.h>
#include <Calverin/Engine/TxPacket.h>

#include <atomic>
#include <cstdint>

struct rte_mbuf;

namespace Calverin {

class PCAPWriter;
class TxLock;
struct TxSnapshot;
namespace Stack {
class Packet;
}

// One transmit queue of a DPDK port, used only by the transmit thread that owns it
// (with the queue's TxLock held). Frames are copied into buffers from the queue's
// cache, or, for stack packets built in NIC memory, sent as they are; up to 32 wait
// for one burst.
class TxQueue_DPDK {
 public:
  static constexpr uint32_t kBurstSize = 32;
  // A NIC that takes nothing for this long gets the rest of the burst dropped.
  static constexpr int64_t kStallLimitNanoseconds = 100000000;

  // The NIC's burst call; replaceable for tests of NICs that take part of a burst.
  using BurstFunction = uint16_t (*)(void* context, uint16_t port, uint16_t queue, rte_mbuf** mbufs,
                                     uint16_t count);

  TxQueue_DPDK() = default;
  ~TxQueue_DPDK();
  TxQueue_DPDK(const TxQueue_DPDK&) = delete;
  TxQueue_DPDK& operator=(const TxQueue_DPDK&) = delete;

  void setup(uint16_t port, uint32_t queue, rte_mempool* pool, bool nicVLANInsert);
  // Stops flushes from waiting once the flag is set (the interface is being finalised).
  void setStopFlag(const std::atomic<bool>* stop) { mStop = stop; }
  void setBurstFunction(BurstFunction function, void* context) {
    mBurst = function;
    mBurstContext = context;
  }

  void send_later(TxLock& lock, TxPacket& packet, TxSnapshot& snapshot, PCAPWriter* writer);
  void send_later_n(TxLock& lock, TxPacket& packet, TxSnapshot& snapshot, PCAPWriter* writer);
  void send_later_stack(TxLock& lock, Stack::Packet& packet, int vlan, PCAPWriter* writer,
                        TxSnapshot& snapshot);
  // A run of steady frames built in the queue's frame ring (see TxFrameRing_DPDK).
  unsigned claim_frame_buffers(const TxPacket& frame, uint64_t key, uint8_t** buffers, unsigned count) {
    return mFrameRing.claim(frame, key, buffers, count);
  }
  void send_claimed(TxLock& lock, unsigned count, TxSnapshot& snapshot, PCAPWriter* writer);
  void flush(TxSnapshot& snapshot, PCAPWriter* writer);

  uint32_t getCount() const { return mCount; }
  uint16_t getPort() const { return static_cast<uint16_t>(mPort); }
  uint32_t getQueue() const { return mQueue; }
  TxMbufPool& getMbufPool() { return mMbufPool; }
  TxFrameRing_DPDK& getFrameRing() { return mFrameRing; }

 private:
  void queue_one(TxLock& lock, rte_mbuf* mbuf, TxSnapshot& snapshot, PCAPWriter* writer);
  void flush_locked(TxLock& lock, TxSnapshot& snapshot, PCAPWriter* writer);
  uint16_t burst(rte_mbuf** mbufs, uint16_t count);

  uint32_t mPort = 0;
  uint32_t mQueue = 0;
  TxMbufPool mMbufPool;
  TxFrameRing_DPDK mFrameRing;  // after the queued buffers' release, which may hold some of it
  bool mNICVLANInsert = false;
  rte_mbuf* mQueued[kBurstSize] = {};
  uint32_t mCount = 0;
  TxPacket mScratch;
  const std::atomic<bool>* mStop = nullptr;
  BurstFunction mBurst = nullptr;
  void* mBurstContext = nullptr;
};

}  // namespace Calverin
