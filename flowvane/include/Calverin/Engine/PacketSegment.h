#pragma once

#include <cstdint>
#include <cstring>

namespace Calverin {

// One received frame as the software back end's receive side sees it.
struct PacketView {
  const uint8_t* mData = nullptr;
  uint32_t mLength = 0;
};

// A block of frames in transit between two software interfaces, back to
// back without gaps; a frame never spans two segments.
struct PacketSegment {
  static constexpr uint32_t kDataSize = 65536;
  static constexpr uint32_t kMaxFrames = 1024;

  bool fits(uint32_t length) const {
    return mFrameCount < kMaxFrames && mSize + length <= kDataSize;
  }
  void append(const uint8_t* frame, uint32_t length) {
    mLengths[mFrameCount++] = length;
    std::memcpy(mData + mSize, frame, length);
    mSize += length;
  }
  bool exhausted() const { return mSize == mConsumedSize; }
  // Fills up to `max` views from the first unread frame on; answers their number.
  uint32_t consume(PacketView* views, uint32_t max) {
    uint32_t n = 0;
    while (n < max && mConsumedSize < mSize) {
      views[n].mData = mData + mConsumedSize;
      views[n].mLength = mLengths[mReadIndex++];
      mConsumedSize += views[n].mLength;
      ++n;
    }
    return n;
  }
  void clear() { mFrameCount = mReadIndex = mSize = mConsumedSize = 0; }

  uint8_t mData[kDataSize];
  uint32_t mLengths[kMaxFrames];
  uint32_t mFrameCount = 0;
  uint32_t mReadIndex = 0;
  uint32_t mSize = 0;
  uint32_t mConsumedSize = 0;
};

}  // namespace Calverin
