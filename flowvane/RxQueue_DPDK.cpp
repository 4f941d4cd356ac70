/*
 * Receives frames from a DPDK port queue in bursts, classifies each one, and adds it to an RxBatch
 * under its traffic interface index. The received mbufs stay in mHeld until the next receive call
 * or the destructor, because the batch points into their data. setup must run first to fix the
 * port, queue, pool and trunk settings. TSC cycle counts taken around the DPDK calls are added to
 * the snapshot.
 */
#include <Calverin/Engine/RxQueue_DPDK.h>

#include <Calverin/Engine/FilterHash.h>
#include <Calverin/Engine/PCAPWriter.h>
#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxPacket.h>
#include <Calverin/Engine/RxSnapshot.h>
#include <Calverin/Engine/WireOverhead.h>
#include <Calverin/Time/Nanoseconds.h>

#include <rte_ethdev.h>
#include <rte_mbuf.h>
#include <rte_mbuf_ptype.h>
#include <rte_prefetch.h>

#include <x86intrin.h>

#include <algorithm>
#include <chrono>

namespace Calverin {
namespace {

// These are the NIC packet types for Ethernet, IPv4 or IPv6 with unknown extensions, and UDP;
// frames reported with them take the fast path in classify.
constexpr uint32_t kUDPOverIPv4 = RTE_PTYPE_L2_ETHER | RTE_PTYPE_L3_IPV4_EXT_UNKNOWN | RTE_PTYPE_L4_UDP;
constexpr uint32_t kUDPOverIPv6 = RTE_PTYPE_L2_ETHER | RTE_PTYPE_L3_IPV6_EXT_UNKNOWN | RTE_PTYPE_L4_UDP;
static_assert(kUDPOverIPv4 == 0x291 && kUDPOverIPv6 == 0x2E1, "NIC packet types");

}  // namespace

RxQueue_DPDK::~RxQueue_DPDK() {
  // Frees the buffers still held from the last receive call.
  if (mHeldCount) rte_pktmbuf_free_bulk(mHeld, mHeldCount);
}

void RxQueue_DPDK::setup(uint16_t port, uint32_t queue, rte_mempool* pool, bool trunk, uint32_t interfaceCount,
                         int32_t interfaceOffset, bool nicVLANStrip) {
  mPort = port;
  mQueue = queue;
  mPool = pool;
  mTrunk = trunk;
  mInterfaceCount = interfaceCount;
  mInterfaceOffset = interfaceOffset;
  mNICVLANStrip = nicVLANStrip;
}

void RxQueue_DPDK::release_held(RxSnapshot& snapshot) {
  const uint64_t start = __rdtsc();
  // Received buffers go back with reference count 1, as the pool keeps its free buffers.
  rte_pktmbuf_free_bulk(mHeld, mHeldCount);
  snapshot.mReceiveCycles += __rdtsc() - start;
  mHeldCount = 0;
}

void RxQueue_DPDK::do_receive_batch(RxBatch& batch, RxSnapshot& snapshot, PCAPWriter* debugCapture) {
  // Packets from the previous batch must be finished with by now, because their buffers are freed
  // here.
  if (mHeldCount != 0) release_held(snapshot);
  // Bursts repeat until kBatchSize frames are taken or the NIC returns none, and each burst lands
  // after the buffers already held.
  uint32_t budget = kBatchSize;
  while (budget != 0) {
    rte_mbuf** position = mHeld + mHeldCount;
    const uint64_t start = __rdtsc();
    const uint16_t n = rte_eth_rx_burst(static_cast<uint16_t>(mPort), static_cast<uint16_t>(mQueue), position,
                                        static_cast<uint16_t>(budget));
    snapshot.mReceiveCycles += __rdtsc() - start;
    // An empty burst ends the call; mHeldCount already covers the earlier bursts.
    if (n == 0) return;
    if (debugCapture) {
      for (uint16_t i = 0; i < n; ++i) {
        debugCapture->push(rte_pktmbuf_mtod(position[i], const uint8_t*), rte_pktmbuf_pkt_len(position[i]),
                           i + 1 == n);
      }
    }
    // One timestamp serves every frame of the burst.
    const int64_t receiveTime = SystemNanosNow();
    // The first two frames are prefetched non-temporally, and then each next frame is pulled into
    // cache while the current one is classified.
    rte_prefetch_non_temporal(rte_pktmbuf_mtod(position[0], void*));
    if (n > 1) rte_prefetch_non_temporal(rte_pktmbuf_mtod(position[1], void*));
    for (uint16_t i = 0; i < n; ++i) {
      if (i + 1 < n) rte_prefetch0(rte_pktmbuf_mtod(position[i + 1], void*));
      classify(position[i], batch, snapshot, receiveTime);
    }
    mHeldCount += n;
    budget -= n;
  }
}

void RxQueue_DPDK::classify(rte_mbuf* mbuf, RxBatch& batch, RxSnapshot& snapshot, int64_t receiveTime) {
  uint8_t* data = rte_pktmbuf_mtod(mbuf, uint8_t*);
  uint32_t length = rte_pktmbuf_pkt_len(mbuf);
  int index = 0;
  if (mTrunk) {
    // Only the switch's tag says which traffic interface a frame is for: an untagged
    // frame belongs to none, whatever the offset.
    if (length < 16 || data[12] != 0x81 || data[13] != 0x00) {
      // The frame is dropped from the batch, but its buffer is still held and freed with the
      // others.
      ++snapshot.mRejectedFrames;
      return;
    }
    // The VLAN ID minus 2 and minus the offset gives the interface index. For example, VLAN 7 with
    // offset 3 gives index 2, which must be below mInterfaceCount.
    index = ((data[14] << 8 | data[15]) & 0x0FFF) - 2 - mInterfaceOffset;
    if (index < 0 || index >= static_cast<int>(mInterfaceCount)) {
      ++snapshot.mRejectedFrames;
      return;
    }
    // Moves the 4 tag bytes in front of the MAC addresses, so that skipping them leaves an
    // untagged frame with its MACs intact.
    std::rotate(data, data + 12, data + 16);  // the tag goes in front of the MACs
    data += 4;
    length -= 4;
  }
  RxPacket packet;
  packet.mData = data;
  packet.mLength = length;
  packet.mReceiveTime = receiveTime;
  const uint32_t type = mbuf->packet_type;
  PacketInfo& info = packet.mPacketInfo;
  // The fast path needs the NIC type, room for the Ethernet, IP and UDP headers (14+20+8 = 42),
  // and byte 0x45 (IPv4 with a 20-byte header), so that the UDP header is at 34 and the addresses
  // are at 26.
  if (type == kUDPOverIPv4 && length >= 42 && data[12] == 0x08 && data[13] == 0x00 && data[14] == 0x45) {
    // The multicast flag comes from the group bit of the destination MAC.
    info.mFlags = PacketInfo::UDP | PacketInfo::IPv4 | ((data[0] & 1) ? PacketInfo::Multicast : 0);
    info.mL3Offset = 14;
    info.mL4Offset = 34;
    // The hash takes the UDP header and the 8 bytes of the source and destination addresses.
    info.mHash = CalculateFilterHash(data + 34, data + 26, 8);
  } else if (type == kUDPOverIPv6 && length >= 62 && data[12] == 0x86 && data[13] == 0xDD) {
    info.mFlags = PacketInfo::UDP | PacketInfo::IPv6 | ((data[0] & 1) ? PacketInfo::Multicast : 0);
    info.mL3Offset = 14;
    info.mL4Offset = 54;
    // IPv6 has a fixed 40-byte header, so UDP is at 54, and the two 16-byte addresses start at 22.
    info.mHash = CalculateFilterHash(data + 54, data + 22, 32);
  } else {
    // Any other frame goes through the general classifier.
    info = ClassifyFrame(data, length);
  }
  batch.add_packet(index, packet);
  ++batch.mFrameCount;
  // Wire bytes add the per-frame overhead and, on trunks, the 4 tag bytes removed above.
  batch.mWireBytes += length + kFrameWireOverhead + (mTrunk ? 4 : 0);
}

}  // namespace Calverin
