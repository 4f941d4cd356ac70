#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Calverin {

// A field of a frame that changes from frame to frame, written big-endian. Inline: the
// transmit thread writes it into every frame.
struct FieldModifier {
  // The current value; moves on to the next one.
  int64_t getNext() {
    const int64_t answer = mCurrent;
    if (mRandom) {
      // A reversed range is refused before the stream starts; should one get here,
      // the value stays rather than ask the generator for an empty range.
      if (mMinimum <= mMaximum) mCurrent = draw();
    } else if (mStep > 0) {
      int64_t limit;  // maximum - step; when it underflows no step fits
      const bool fits = !__builtin_sub_overflow(mMaximum, mStep, &limit) && mCurrent <= limit;
      mCurrent = fits ? mCurrent + mStep : mMinimum;
    } else if (mStep < 0) {
      int64_t limit;  // minimum - step
      const bool fits = !__builtin_sub_overflow(mMinimum, mStep, &limit) && mCurrent >= limit;
      mCurrent = fits ? mCurrent + mStep : mMaximum;
    }
    return answer;
  }
  // Writes the current value into the frame and moves it on. Nothing happens (and
  // the value stays) when the offset lies beyond the frame or the length is not 1
  // to 8; a field running past the end keeps the low-order bytes that fit, none
  // when it starts right at the end.
  void apply(uint8_t* frame, unsigned size) {
    if (mOffset > size || mLength < 1 || mLength > 8) return;
    const uint64_t value = static_cast<uint64_t>(getNext());
    Write(frame + mOffset, std::min<unsigned>(mLength, size - mOffset), value);
  }
  // The `n` least significant bytes of the value, big-endian.
  static void Write(uint8_t* field, unsigned n, uint64_t value) {
    switch (n) {  // the usual widths in one store
      case 2: {
        const uint16_t bytes = __builtin_bswap16(static_cast<uint16_t>(value));
        std::memcpy(field, &bytes, 2);
        return;
      }
      case 4: {
        const uint32_t bytes = __builtin_bswap32(static_cast<uint32_t>(value));
        std::memcpy(field, &bytes, 4);
        return;
      }
      case 8: {
        const uint64_t bytes = __builtin_bswap64(value);
        std::memcpy(field, &bytes, 8);
        return;
      }
      default:
        for (unsigned i = 0; i < n; ++i) field[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    }
  }
  // getNext of a stepping (not random) modifier for a run of values, with what getNext works
  // out per value worked out once; the run's copy of the modifier's current value.
  struct Stepper {
    explicit Stepper(const FieldModifier& m)
        : current(m.mCurrent), step(m.mStep), restart(m.mStep > 0 ? m.mMinimum : m.mMaximum), up(m.mStep >= 0) {
      // No step fits when the limit (maximum - step, or minimum - step) overflows.
      fitsAtAll = m.mStep == 0 || !__builtin_sub_overflow(m.mStep > 0 ? m.mMaximum : m.mMinimum, m.mStep, &limit);
      if (m.mStep == 0) limit = std::numeric_limits<int64_t>::max();
    }
    int64_t next() {
      const int64_t answer = current;
      const bool fits = fitsAtAll && (up ? current <= limit : current >= limit);
      current = fits ? current + step : restart;
      return answer;
    }
    int64_t current;
    int64_t step;
    int64_t restart;
    int64_t limit = 0;
    bool up;
    bool fitsAtAll = true;
  };

  // A random modifier needs an ordered range to draw from.
  bool canRun() const { return !mRandom || mMinimum <= mMaximum; }

  int64_t mCurrent = 0;
  int64_t mMinimum = 0;
  int64_t mMaximum = 0;
  uint32_t mOffset = 0;
  uint32_t mLength = 0;
  int64_t mStep = 0;
  bool mRandom = false;

 private:
  // A value drawn uniformly from [minimum, maximum].
  int64_t draw() const;
};

}  // namespace Calverin
