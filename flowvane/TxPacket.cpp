/*
 * Keeps a frame in a byte vector, with optional room for a 4-byte 802.1Q tag ahead of it, and
 * classifies it. It can splice that tag into or out of the frame in place. It also computes L4 and
 * IPv4 checksums for offload flags that are both enabled and dirty.
 */
#include <Calverin/Engine/TxPacket.h>

#include <Calverin/Engine/PacketSupport.h>

#include <algorithm>

namespace Calverin {

TxPacket::TxPacket(const uint8_t* begin, const uint8_t* end, int vlan) { assign(begin, end, vlan); }

// Storage is the tag (0x8100, then the 12-bit VLAN id with priority bits zero) followed by the
// frame. vlan 5 gives 81 00 00 05, and 0x1005 is masked to the same. Capacity is at least 60
// bytes. Returns the classification hash.
uint32_t TxPacket::assign(const uint8_t* begin, const uint8_t* end, int vlan) {
  const size_t length = static_cast<size_t>(end - begin);
  mHasTagRoom = vlan != 0;
  const size_t room = mHasTagRoom ? 4 : 0;
  mStorage.reserve(std::max<size_t>(length + room, 60));
  mStorage.clear();
  if (mHasTagRoom) {
    const unsigned id = static_cast<unsigned>(vlan) & 0x0FFF;
    mStorage.push_back(0x81);
    mStorage.push_back(0x00);
    mStorage.push_back(static_cast<uint8_t>(id >> 8));
    mStorage.push_back(static_cast<uint8_t>(id));
  }
  mStorage.insert(mStorage.end(), begin, end);
  mSize = static_cast<uint16_t>(length);
  resetFrameStart();
  mPacketInfo = ClassifyFrame(mFrame, static_cast<uint32_t>(length));
  return mPacketInfo.mHash;
}

// Copies every field except the frame pointer, which is recomputed so it points into this packet's
// storage.
void TxPacket::copyFrom(const TxPacket& other) {
  mStorage = other.mStorage;
  mSequenceCounter = other.mSequenceCounter;
  mPacketInfo = other.mPacketInfo;
  mEnabledOffloadFlags = other.mEnabledOffloadFlags;
  mDirtyOffloadFlags = other.mDirtyOffloadFlags;
  mHasTagRoom = other.mHasTagRoom;
  mSize = other.mSize;
  mTimeTagOffset = other.mTimeTagOffset;
  mSequenceTagOffset = other.mSequenceTagOffset;
  resetFrameStart();
}

// Only the bytes move; size, offsets and classification stay with each packet.
void TxPacket::swapBytes(TxPacket& other) {
  mStorage.swap(other.mStorage);
  resetFrameStart();
  other.resetFrameStart();
}

// Grows zero-filled storage to size plus any tag room and never shrinks it. The frame start is
// reset because resize may move the storage.
void TxPacket::setMaxSize(unsigned size) {
  const size_t need = size + (mHasTagRoom ? 4u : 0u);
  if (mStorage.size() < need) {
    mStorage.resize(need, 0);
    resetFrameStart();
  }
}

// Rotating bytes 0 to 15 left by 4 moves the tag behind the two 6-byte MAC addresses, so the
// tagged frame starts at storage. This needs tag room and at least 12 frame bytes. spliceTagOut
// rotates right by 4 to undo it.
void TxPacket::spliceTagIn() {
  uint8_t* storage = mStorage.data();
  std::rotate(storage, storage + 4, storage + 16);
  mFrame = storage;
  mSize = static_cast<uint16_t>(mSize + 4);
}

void TxPacket::spliceTagOut() {
  uint8_t* storage = mStorage.data();
  std::rotate(storage, storage + 12, storage + 16);
  mFrame = storage + 4;
  mSize = static_cast<uint16_t>(mSize - 4);
}

void TxPacket::setTimeTagOffset(unsigned offset) {
  mTimeTagOffset = static_cast<uint16_t>(offset);
  mSequenceCounter = 0;
}

void TxPacket::setSequenceTagOffset(unsigned offset) {
  mSequenceTagOffset = static_cast<uint16_t>(offset);
  mSequenceCounter = 0;
}

void TxPacket::emulateOffloadFeatures() {
  // Dirty flags that are not enabled stay dirty.
  const uint8_t work = mEnabledOffloadFlags & mDirtyOffloadFlags;
  EmulateOffloadFeatures(mFrame, mSize, mPacketInfo, work);
  mDirtyOffloadFlags &= static_cast<uint8_t>(~work);
}

void TxPacket::EmulateOffloadFeatures(uint8_t* frame, uint16_t size, const PacketInfo& info, uint8_t work) {
  // For a 60-byte UDP frame with L3 at 14 and L4 at 34, l3Length is 46 and l4Length is 26, above
  // the 8-byte UDP minimum.
  if (work & OffloadFlags_L4Checksum) {
    // Offsets past the frame end (a size modifier shrank it below its
    // headers) leave nothing to sum.
    if ((info.isUDP() || info.isTCP()) && info.mL4Offset < size && info.mL3Offset < size) {
      const uint8_t* l3 = frame + info.mL3Offset;
      uint8_t* l4 = frame + info.mL4Offset;
      const unsigned l3Length = size - info.mL3Offset;
      const unsigned l4Length = size - info.mL4Offset;
      const unsigned minimum = info.isUDP() ? 8u : 20u;
      if (l4Length >= minimum) {
        if (info.isUDP()) {
          if (info.isIPv4()) UDPSupport::update_checksum_v4(l3, l3Length, l4, l4Length);
          else if (info.isIPv6()) UDPSupport::update_checksum_v6(l3, l3Length, l4, l4Length);
        } else {
          if (info.isIPv4()) TCPSupport::update_checksum_v4(l3, l3Length, l4, l4Length);
          else if (info.isIPv6()) TCPSupport::update_checksum_v6(l3, l3Length, l4, l4Length);
        }
      }
    }
  }
  if (work & OffloadFlags_IPv4Checksum) {
    // The header checksum is computed only when the L4 offset lies within the frame.
    if (info.isIPv4() && info.mL4Offset <= size) {
      IPv4Support::update_checksum(frame + info.mL3Offset, size - info.mL3Offset);
    }
  }
}

}  // namespace Calverin

