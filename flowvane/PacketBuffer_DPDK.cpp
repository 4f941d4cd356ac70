/*
 * Wraps one DPDK mbuf as a packet buffer whose object lives in the mbuf's own private area. The
 * object keeps a reference count, and the last `release` destroys it, then frees the mbuf. `grow`
 * lays out storage at the mbuf's data start, optionally after a prefilled 4-byte VLAN tag.
 * `insertVLAN` and `removeVLAN` move that tag in and out behind the MAC addresses by rotating the
 * first 16 bytes.
 */
#include <Calverin/Engine/PacketBuffer_DPDK.h>


#include <rte_mbuf.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Calverin {

static_assert(sizeof(PacketBuffer_DPDK) <= PacketBuffer_DPDK::kPrivateAreaSize,
              "a buffer object must fit the mbuf's private area");
static_assert(PacketBuffer_DPDK::kPrivateAreaSize % RTE_MBUF_PRIV_ALIGN == 0, "private area alignment");

PacketBuffer_DPDK::PacketBuffer_DPDK(rte_mbuf* mbuf, bool vlanRoom)
    : mMbuf(mbuf), mVLANRoom(vlanRoom ? kVLANRoomSize : 0) {}

PacketBuffer_DPDK::~PacketBuffer_DPDK() = default;

uint8_t* PacketBuffer_DPDK::room() const { return rte_pktmbuf_mtod(mMbuf, uint8_t*); }

// True only when no other holder shares this object and nothing else, such as a pending transmit,
// references the mbuf.
bool PacketBuffer_DPDK::unique() const { return use_count() == 1 && rte_mbuf_refcnt_read(mMbuf) == 1; }

void PacketBuffer_DPDK::release() {
  if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Taken before destruction, because the members live in the memory being destroyed.
  rte_mbuf* mbuf = mMbuf;
  this->~PacketBuffer_DPDK();  // the memory is the mbuf's private area
  rte_pktmbuf_free(mbuf);      // back to the pool once a pending transmit is done too
}

void PacketBuffer_DPDK::grow(size_t n) {
  uint8_t* const dataStart = room();
  uint8_t* const dataEnd = static_cast<uint8_t*>(mMbuf->buf_addr) + mMbuf->buf_len;
  // First call: storage is placed at the mbuf's data start, and the payload range starts empty at
  // the storage end.
  if (mStorageBegin == mStorageEnd) {
    uint8_t* base = dataStart;
    // The VLAN room is counted against the mbuf, so `n` plus the room must fit between the data
    // start and the buffer end.
    if (n > static_cast<size_t>(dataEnd - base) - mVLANRoom) {
      throw std::length_error("PacketBuffer_DPDK: " + std::to_string(n) + " bytes exceed the mbuf");
    }
    if (mVLANRoom) {
      const uint8_t tag[4] = {0x81, 0x00, 0x00, 0x00};
      std::memcpy(base, tag, sizeof tag);
      mLastTCI = 0;
      base += mVLANRoom;
    }
    mStorageBegin = base;
    mStorageEnd = base + n;
    mPayloadBegin = mPayloadEnd = mStorageEnd;
    return;
  }
  // Later calls extend storage at the end and slide the payload up so it stays flush with that
  // end. For example, storage [0,100) with payload [60,100) and `grow(20)` gives payload [80,120).
  if (n > static_cast<size_t>(dataEnd - mStorageEnd)) {
    throw std::length_error("PacketBuffer_DPDK: " + std::to_string(n) + " more bytes exceed the mbuf");
  }
  const size_t payload = size();
  std::memmove(mPayloadBegin + n, mPayloadBegin, payload);
  mStorageEnd += n;
  mPayloadEnd = mStorageEnd;
  mPayloadBegin = mPayloadEnd - payload;
}

// Needs the payload to fill the whole storage, so the first 12 stored bytes are the two MAC
// addresses.
void PacketBuffer_DPDK::insertVLAN(uint32_t tci) {
  assert(!mVLANInserted);
  assert(mStorageBegin == mPayloadBegin);
  uint8_t* const at = room();
  // The tag bytes survive between insert and remove, so the tag control is rewritten only when it
  // changes.
  if (tci != mLastTCI) {
    at[2] = static_cast<uint8_t>(tci >> 8);
    at[3] = static_cast<uint8_t>(tci);
    mLastTCI = tci;
  }
  // Moves the 12 MAC bytes to the front and the tag behind them. The frame then reads destination,
  // source, 0x8100, tag control, then the original EtherType.
  std::rotate(at, at + 4, at + 16);
  mStorageBegin -= 4;
  mPayloadBegin -= 4;
  mVLANInserted = true;
}

void PacketBuffer_DPDK::removeVLAN() {
  if (!mVLANInserted) return;
  assert(mStorageBegin == mPayloadBegin);
  uint8_t* const at = room();
  // The reverse rotation puts the tag back in the room ahead of the frame.
  std::rotate(at, at + 12, at + 16);
  mStorageBegin += mVLANRoom;
  mPayloadBegin += mVLANRoom;
  mVLANInserted = false;
}

}  // namespace Calverin
