#include <Calverin/FieldModifier.h>

#include <Calverin/Stack/Random.h>

#include <algorithm>

namespace Calverin {

int64_t FieldModifier::getNext() {
  const int64_t answer = mCurrent;
  if (mRandom) {
    // A reversed range is refused before the stream starts; should one get here,
    // the value stays rather than ask the generator for an empty range.
    if (mMinimum <= mMaximum) {
      mCurrent = Stack::GetRandomNumber(static_cast<long>(mMinimum), static_cast<long>(mMaximum));
    }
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

void FieldModifier::apply(uint8_t* frame, unsigned size) {
  if (mOffset > size || mLength < 1 || mLength > 8) return;
  const uint64_t value = static_cast<uint64_t>(getNext());
  const unsigned n = std::min<unsigned>(mLength, size - mOffset);
  for (unsigned i = 0; i < n; ++i) {
    frame[mOffset + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
  }
}

}  // namespace Calverin
