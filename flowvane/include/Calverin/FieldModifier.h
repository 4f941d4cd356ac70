#pragma once

#include <cstdint>

namespace Calverin {

// A field of a frame that changes from frame to frame, written big-endian.
struct FieldModifier {
  // The current value; moves on to the next one.
  int64_t getNext();
  // Writes the current value into the frame and moves it on. Nothing happens (and
  // the value stays) when the offset lies beyond the frame or the length is not 1
  // to 8; a field running past the end keeps the low-order bytes that fit, none
  // when it starts right at the end.
  void apply(uint8_t* frame, unsigned size);
  // A random modifier needs an ordered range to draw from.
  bool canRun() const { return !mRandom || mMinimum <= mMaximum; }

  int64_t mCurrent = 0;
  int64_t mMinimum = 0;
  int64_t mMaximum = 0;
  uint32_t mOffset = 0;
  uint32_t mLength = 0;
  int64_t mStep = 0;
  bool mRandom = false;
};

}  // namespace Calverin
