#pragma once

#include <cstdint>

struct rte_mbuf;
struct rte_mempool;

namespace Calverin {

class PCAPWriter;
class RxBatch;
struct RxSnapshot;

// One receive queue of a DPDK port, used only by the receive thread that owns it.
// Frames are classified in place and stay in their buffers until the next call; on a
// trunk the switch's VLAN tag selects the traffic interface and is taken off.
class RxQueue_DPDK {
 public:
  static constexpr uint32_t kBatchSize = 128;

  RxQueue_DPDK() = default;
  ~RxQueue_DPDK();
  RxQueue_DPDK(const RxQueue_DPDK&) = delete;
  RxQueue_DPDK& operator=(const RxQueue_DPDK&) = delete;

  void setup(uint16_t port, uint32_t queue, rte_mempool* pool, bool trunk, uint32_t interfaceCount,
             int32_t interfaceOffset, bool nicVLANStrip);

  // Adds up to 128 frames to the (reset) batch; first returns the previous call's frames.
  void do_receive_batch(RxBatch& batch, RxSnapshot& snapshot, PCAPWriter* debugCapture);

  uint32_t getHeldCount() const { return mHeldCount; }
  rte_mempool* getPool() const { return mPool; }

 private:
  void classify(rte_mbuf* mbuf, RxBatch& batch, RxSnapshot& snapshot, int64_t receiveTime);
  void release_held(RxSnapshot& snapshot);

  uint32_t mPort = 0;
  uint32_t mQueue = 0;
  rte_mempool* mPool = nullptr;
  rte_mbuf* mHeld[kBatchSize] = {};
  uint32_t mHeldCount = 0;
  uint32_t mInterfaceCount = 0;
  int32_t mInterfaceOffset = 0;
  bool mTrunk = false;
  bool mNICVLANStrip = false;
};

}  // namespace Calverin
