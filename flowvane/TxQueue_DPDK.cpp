/*
 * Gathers mbufs for one NIC transmit queue in mQueued and hands them over in bursts of up to
 * kBurstSize, through rte_eth_tx_burst or an installed callback. Frames arrive as copies into
 * TxMbufPool mbufs, as one mbuf sent eight times, as the stack's own NIC buffers with the VLAN tag
 * written in place, or as frames claimed from the frame ring. A full array flushes at once and
 * drops the TxLock for the burst. flush retries partial bursts and drops the rest when the link
 * stalls or a stop is requested.
 */
#include <Calverin/Engine/TxQueue_DPDK.h>

#include <Calverin/Engine/PCAPWriter.h>
#include <Calverin/Engine/PacketBuffer_DPDK.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxSnapshot.h>
#include <Calverin/Time/Nanoseconds.h>

#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include <x86intrin.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <string>

namespace Calverin {

TxQueue_DPDK::~TxQueue_DPDK() {
  // Queued mbufs that were never flushed are freed.
  if (mCount) rte_pktmbuf_free_bulk(mQueued, mCount);
}

void TxQueue_DPDK::setup(uint16_t port, uint32_t queue, rte_mempool* pool, bool nicVLANInsert) {
  mPort = port;
  mQueue = queue;
  mMbufPool.setPool(pool);
  // Port 0, queue 1 gives "0.txring[1]". The ring uses the mbuf pool's socket, or any socket when
  // there is no pool.
  mFrameRing.setup(std::to_string(port) + ".txring[" + std::to_string(queue) + "]",
                   pool ? pool->socket_id : SOCKET_ID_ANY);
  mNICVLANInsert = nicVLANInsert;
}

uint16_t TxQueue_DPDK::burst(rte_mbuf** mbufs, uint16_t count) {
  if (mBurst) return mBurst(mBurstContext, static_cast<uint16_t>(mPort), static_cast<uint16_t>(mQueue), mbufs, count);
  return rte_eth_tx_burst(static_cast<uint16_t>(mPort), static_cast<uint16_t>(mQueue), mbufs, count);
}

// Controllers waiting for the TxLock get in while the NIC takes the burst.
void TxQueue_DPDK::flush_locked(TxLock& lock, TxSnapshot& snapshot, PCAPWriter* writer) {
  // The caller must hold the lock; it is held again on return.
  lock.unlock();
  flush(snapshot, writer);
  lock.lock();
}

void TxQueue_DPDK::queue_one(TxLock& lock, rte_mbuf* mbuf, TxSnapshot& snapshot, PCAPWriter* writer) {
  mQueued[mCount++] = mbuf;
  if (mCount == kBurstSize) flush_locked(lock, snapshot, writer);
}

// On a failed allocation the frame is counted as an error and not queued.
void TxQueue_DPDK::send_later(TxLock& lock, TxPacket& packet, TxSnapshot& snapshot, PCAPWriter* writer) {
  rte_mbuf* mbuf = mMbufPool.allocate_and_fill(packet.getData(), packet.getSize(), snapshot);
  if (!mbuf) {
    ++snapshot.mErrors;  // counted as handed over by the engine, so it must show as failed
    return;
  }
  queue_one(lock, mbuf, snapshot, writer);
}

void TxQueue_DPDK::send_later_n(TxLock& lock, TxPacket& packet, TxSnapshot& snapshot, PCAPWriter* writer) {
  rte_mbuf* mbuf = mMbufPool.allocate_and_fill(packet.getData(), packet.getSize(), snapshot);
  if (!mbuf) {
    // One error per copy that will not be sent.
    snapshot.mErrors += 8;
    return;
  }
  assert(rte_mbuf_refcnt_read(mbuf) == 1);
  // The NIC frees once per copy; the last free returns the buffer.
  rte_mbuf_refcnt_set(mbuf, 8);
  // With 30 queued and a burst size of 32, the eight would not fit, so the 30 go first.
  if (mCount + 8 > kBurstSize) flush_locked(lock, snapshot, writer);  // eight copies in one burst
  for (int i = 0; i < 8; ++i) mQueued[mCount++] = mbuf;
  if (mCount == kBurstSize) flush_locked(lock, snapshot, writer);
}

void TxQueue_DPDK::send_later_stack(TxLock& lock, Stack::Packet& packet, int vlan, PCAPWriter* writer,
                                    TxSnapshot& snapshot) {
  // Stack buffers from the NIC pool are sent without a copy. Their payload is first moved to the
  // storage start, and the tag is inserted in place when needed. Anything else, or a NIC buffer
  // still lacking the wanted tag, goes by copy.
  Stack::PacketBuffer* buffer = packet.getPacketBuffer();
  assert(buffer);
  if (!buffer) return;
  if (auto* nic = dynamic_cast<PacketBuffer_DPDK*>(buffer)) {
    rte_mbuf* mbuf = nic->getMbuf();
    const size_t length = static_cast<size_t>(nic->mPayloadEnd - nic->mPayloadBegin);
    // A tag left from an earlier send is removed when this send wants none or a different id.
    if (nic->isVLANInserted() && (vlan == 0 || static_cast<uint32_t>(vlan & 0x0FFF) != nic->getLastTCI())) {
      nic->removeVLAN();  // sent before with another tag
    }
    if (!nic->isVLANInserted()) {
      if (nic->mPayloadBegin != nic->mStorageBegin) {
        std::memmove(nic->mStorageBegin, nic->mPayloadBegin, length);
        nic->mPayloadBegin = nic->mStorageBegin;
        nic->mPayloadEnd = nic->mStorageBegin + length;
        nic->mStorageEnd = nic->mPayloadEnd;  // the payload keeps ending at the storage end
      }
      // A software tag is inserted only when the NIC does not insert tags, the buffer has room,
      // and the frame holds both MAC addresses.
      if (vlan != 0 && !mNICVLANInsert && nic->getVLANRoom() != 0 && length >= 12) {
        nic->insertVLAN(static_cast<uint32_t>(vlan) & 0x0FFF);
      }
    }
    // A NIC buffer that still lacks a wanted tag skips this path and is copied with the tag added.
    if (vlan == 0 || nic->isVLANInserted()) {
      rte_mbuf_refcnt_update(mbuf, 1);  // the NIC's reference; 1 -> 2 is a plain store
      // The mbuf's data is exactly the frame, with or without the inserted tag.
      mbuf->data_off = static_cast<uint16_t>(nic->mStorageBegin - static_cast<uint8_t*>(mbuf->buf_addr));
      mbuf->data_len = static_cast<uint16_t>(nic->mPayloadEnd - nic->mStorageBegin);
      mbuf->pkt_len = mbuf->data_len;
      queue_one(lock, mbuf, snapshot, writer);
      return;
    }
    // A buffer without a VLAN room (made before the interface asked for one): copy it.
  }
  rte_mbuf* copy = nullptr;
  if (vlan == 0 || packet.size() < 12) {
    copy = mMbufPool.allocate_and_fill(packet.data(), static_cast<unsigned>(packet.size()), snapshot);
  } else {
    // The tag is spliced in for the copy, then spliced out so mScratch is back in its untagged
    // layout.
    mScratch.assign(packet.data(), packet.data() + packet.size(), vlan);
    mScratch.spliceTagIn();
    copy = mMbufPool.allocate_and_fill(mScratch.getData(), mScratch.getSize(), snapshot);
    mScratch.spliceTagOut();
  }
  if (!copy) {
    ++snapshot.mErrors;
    return;
  }
  queue_one(lock, copy, snapshot, writer);
}

void TxQueue_DPDK::send_claimed(TxLock& lock, unsigned count, TxSnapshot& snapshot, PCAPWriter* writer) {
  rte_mbuf* const* claimed = mFrameRing.getClaimed();
  mFrameRing.release();  // the NIC frees them back to the ring's pool
  for (unsigned done = 0; done < count;) {
    // With 30 queued, a burst size of 32 and 10 claimed, 2 fill the array and flush, then the
    // other 8 follow.
    const unsigned take = std::min(count - done, kBurstSize - mCount);
    std::memcpy(mQueued + mCount, claimed + done, take * sizeof(rte_mbuf*));
    mCount += take;
    done += take;
    if (mCount == kBurstSize) flush_locked(lock, snapshot, writer);
  }
}

void TxQueue_DPDK::flush(TxSnapshot& snapshot, PCAPWriter* writer) {
  if (mCount == 0) return;
  ++snapshot.mBursts;
  const uint64_t start = __rdtsc();
  uint32_t sent = 0;
  uint32_t idleAttempts = 0;
  int64_t stalledSince = 0;
  while (sent < mCount) {
    // Each call resumes at the first mbuf the NIC has not taken. A PCAP writer sees each taken
    // frame, with the last one of the burst flagged.
    const uint16_t taken = burst(mQueued + sent, static_cast<uint16_t>(mCount - sent));
    if (writer) {
      for (uint16_t i = 0; i < taken; ++i) {
        rte_mbuf* m = mQueued[sent + i];
        writer->push(rte_pktmbuf_mtod(m, const uint8_t*), rte_pktmbuf_pkt_len(m), i + 1 == taken);
      }
    }
    sent += taken;
    if (sent == mCount) break;
    ++snapshot.mRetries;
    _mm_pause();
    if (taken != 0) {
      idleAttempts = 0;
      stalledSince = 0;
      continue;
    }
    // A link that takes nothing must not hold the thread for ever (shutdown waits for it).
    if ((++idleAttempts & 255) != 1) continue;
    const int64_t now = SteadyNanosNow();
    if (stalledSince == 0) stalledSince = now;
    if ((mStop && mStop->load(std::memory_order_acquire)) || now - stalledSince >= kStallLimitNanoseconds) {
      const uint32_t left = mCount - sent;
      // Untaken mbufs are freed and counted as NIC drops.
      rte_pktmbuf_free_bulk(mQueued + sent, left);
      snapshot.mNICDrops += left;
      break;
    }
  }
  snapshot.mBurstCycles += __rdtsc() - start;
  // The array is empty afterwards whether every mbuf went or the rest were dropped.
  mCount = 0;
}

}  // namespace Calverin
