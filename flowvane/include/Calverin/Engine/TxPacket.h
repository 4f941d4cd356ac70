#pragma once

#include <Calverin/Engine/PacketInfo.h>

#include <cstdint>
#include <vector>

namespace Calverin {

enum OffloadFlags : uint8_t {
  OffloadFlags_None = 0,
  OffloadFlags_IPv4Checksum = 0x01,  // the IPv4 header checksum
  OffloadFlags_L4Checksum = 0x02,    // the UDP or TCP checksum
};

// A frame ready for a transmit queue. On a trunk the 4 bytes in front of the
// frame hold its 802.1Q tag, so that sending can splice it in by rotating the
// MAC addresses instead of copying the frame.
class TxPacket {
 public:
  TxPacket() = default;
  TxPacket(const uint8_t* begin, const uint8_t* end, int vlan);

  // Replaces the frame with [begin, end), prepares the tag room when vlan is
  // not 0 and classifies the frame; returns its flow hash. Offload flags, tag
  // offsets and the sequence counter keep their values.
  uint32_t assign(const uint8_t* begin, const uint8_t* end, int vlan);
  // Becomes a copy of `other`, bytes and all (its frame pointer into its own bytes).
  void copyFrom(const TxPacket& other);
  // Trades bytes with a copy made by copyFrom; everything else stays.
  void swapBytes(TxPacket& other);
  // Makes room for frames of up to `size` bytes; the frame size is unchanged.
  void setMaxSize(unsigned size);
  void setTimeTagOffset(unsigned offset);
  void setSequenceTagOffset(unsigned offset);
  // Computes every checksum that is both enabled and dirty; clears those bits.
  void emulateOffloadFeatures();
  // The same for a copy of a frame held elsewhere (a back end's buffer): the checksums of
  // `work` computed over the `size` bytes at `frame`, classified as `info`.
  static void EmulateOffloadFeatures(uint8_t* frame, uint16_t size, const PacketInfo& info, uint8_t work);

  uint8_t* getData() { return mFrame; }
  const uint8_t* getData() const { return mFrame; }
  uint16_t getSize() const { return mSize; }
  // Within the room made by assign or setMaxSize.
  void setSize(uint16_t size) { mSize = size; }
  unsigned getMaxSize() const {
    return static_cast<unsigned>(mStorage.size()) - (mHasTagRoom ? 4u : 0u);
  }
  bool hasTagRoom() const { return mHasTagRoom; }
  // The tag room and the frame behind it; valid while nothing is reassigned.
  uint8_t* getStorage() { return mStorage.data(); }
  const std::vector<uint8_t>& getStorageVector() const { return mStorage; }

  const PacketInfo& getPacketInfo() const { return mPacketInfo; }
  uint8_t getEnabledOffloadFlags() const { return mEnabledOffloadFlags; }
  void setEnabledOffloadFlags(uint8_t flags) { mEnabledOffloadFlags = flags; }
  uint8_t getDirtyOffloadFlags() const { return mDirtyOffloadFlags; }
  void markDirty(uint8_t flags) { mDirtyOffloadFlags |= flags; }
  void setDirtyOffloadFlags(uint8_t flags) { mDirtyOffloadFlags = flags; }
  bool hasOffloadWork() const { return (mEnabledOffloadFlags & mDirtyOffloadFlags) != 0; }

  // Moves the tag room's 802.1Q tag between the source MAC and the EtherType
  // (the frame then starts 4 bytes earlier and is 4 longer), and back.
  void spliceTagIn();
  void spliceTagOut();

  uint16_t getTimeTagOffset() const { return mTimeTagOffset; }
  uint16_t getSequenceTagOffset() const { return mSequenceTagOffset; }
  uint64_t getSequenceCounter() const { return mSequenceCounter; }
  // Answers the counter for the next sequence tag and counts it used.
  uint64_t takeSequenceNumber() { return mSequenceCounter++; }
  // Counts the next `n` numbers used (tags written from getSequenceCounter() on).
  void skipSequenceNumbers(uint64_t n) { mSequenceCounter += n; }

 private:
  void resetFrameStart() { mFrame = mStorage.data() + (mHasTagRoom ? 4 : 0); }

  std::vector<uint8_t> mStorage;
  uint8_t* mFrame = nullptr;
  uint64_t mSequenceCounter = 0;
  PacketInfo mPacketInfo;
  uint8_t mEnabledOffloadFlags = 0;
  uint8_t mDirtyOffloadFlags = 0;
  bool mHasTagRoom = false;
  uint16_t mSize = 0;
  uint16_t mTimeTagOffset = 0;
  uint16_t mSequenceTagOffset = 0;
};

}  // namespace Calverin
