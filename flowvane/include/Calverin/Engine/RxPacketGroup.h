/*
 * Collects received frames into one array of 128 entries, allocated once, and keeps running totals
 * of bytes, shortest and longest length and OR of flags as each frame is added. reset rewinds the
 * end pointer and restores the starting values, so the same storage serves batch after batch.
 */
#pragma once

#include <Calverin/Engine/RxPacket.h>

#include <cstdint>
#include <memory>

namespace Calverin {

// Up to 128 received frames that travel together, with their byte count,
// smallest and largest length and the OR of their flags.
class RxPacketGroup {
 public:
  static constexpr uint32_t kCapacity = 128;

  RxPacketGroup() : mEntries(new RxPacket[kCapacity]), mEnd(mEntries.get()) {}

  void add(const RxPacket& packet) {
    *mEnd++ = packet;
    mBytes += packet.mLength;
    mFlags |= packet.mPacketInfo.mFlags;
    if (packet.mLength != mMinLength) {
      // mMaxLength is still 0 only before the first frame, so that frame sets both limits. For
      // lengths 64 then 1500: min = max = 64, then max becomes 1500.
      if (mMaxLength == 0) {
        mMinLength = mMaxLength = packet.mLength;
      } else if (packet.mLength < mMinLength) {
        mMinLength = packet.mLength;
      } else if (packet.mLength > mMaxLength) {
        mMaxLength = packet.mLength;
      }
    }
  }
  void reset() {
    mEnd = mEntries.get();
    mBytes = 0;
    // An empty group reports min 0xFFFFFFFF and max 0.
    mMinLength = 0xFFFFFFFF;
    mMaxLength = 0;
    mFlags = 0;
  }

  const RxPacket* begin() const { return mEntries.get(); }
  const RxPacket* end() const { return mEnd; }
  uint32_t size() const { return static_cast<uint32_t>(mEnd - mEntries.get()); }
  bool empty() const { return mEnd == mEntries.get(); }
  uint32_t getBytes() const { return mBytes; }
  uint32_t getMinLength() const { return mMinLength; }
  uint32_t getMaxLength() const { return mMaxLength; }
  uint32_t getFlags() const { return mFlags; }

 private:
  std::unique_ptr<RxPacket[]> mEntries;
  RxPacket* mEnd;
  uint32_t mBytes = 0;
  uint32_t mMinLength = 0xFFFFFFFF;
  uint32_t mMaxLength = 0;
  uint32_t mFlags = 0;
};

}  // namespace Calverin
