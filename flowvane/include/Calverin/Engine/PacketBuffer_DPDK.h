#pragma once

#include <Calverin/Stack/CountedObject.h>
#include <Calverin/Stack/PacketBuffer.h>

#include <atomic>
#include <cstdint>

struct rte_mbuf;

namespace Calverin {

// A stack packet buffer whose storage is the data area of one DPDK mbuf, so that a
// finished packet goes to the NIC without a copy. The object lives in the mbuf's
// private area. With a VLAN room, 4 bytes in front of the storage hold an 802.1Q
// tag that insertVLAN moves behind the MAC addresses by rotating 16 bytes.
class PacketBuffer_DPDK : public Stack::PacketBuffer, public Stack::CountedObject<PacketBuffer_DPDK> {
 public:
  // The private area of the factory's mbufs.
  static constexpr uint16_t kPrivateAreaSize = 88;
  static constexpr uint32_t kVLANRoomSize = 4;

  PacketBuffer_DPDK(rte_mbuf* mbuf, bool vlanRoom);
  ~PacketBuffer_DPDK() override;

  void acquire() override { mRefCount.fetch_add(1, std::memory_order_relaxed); }
  void release() override;
  void prepare_for_reuse() override { removeVLAN(); }
  uint32_t use_count() const override { return mRefCount.load(std::memory_order_acquire); }
  bool unique() const override;
  // Refuses (std::length_error) storage beyond the mbuf's data room.
  void grow(size_t n) override;

  void insertVLAN(uint32_t tci);
  void removeVLAN();

  rte_mbuf* getMbuf() const { return mMbuf; }
  uint32_t getVLANRoom() const { return mVLANRoom; }
  bool isVLANInserted() const { return mVLANInserted; }
  uint32_t getLastTCI() const { return mLastTCI; }

 private:
  uint8_t* room() const;

  rte_mbuf* mMbuf;
  uint32_t mVLANRoom;
  uint32_t mLastTCI = 0;
  bool mVLANInserted = false;
  std::atomic<uint32_t> mRefCount{1};
};

}  // namespace Calverin
