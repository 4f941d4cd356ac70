#pragma once

#include <Calverin/Engine/SizeModifier.h>

#include <cstdint>

namespace Calverin {

// Steps the frame size from the minimum by `step` up to the maximum, each size
// for `repetitions` frames (0 counts as 1), then starts again at the minimum.
// The owner refuses a step of 0, which would never leave the minimum.
class GrowingSizeModifier : public SizeModifier {
 public:
  GrowingSizeModifier(uint32_t minimum, uint32_t maximum, uint32_t step, uint32_t repetitions);

  uint16_t getNextSize() override;
  uint16_t getMinSize() const override { return static_cast<uint16_t>(mMinimum); }
  uint16_t getMaxSize() const override { return static_cast<uint16_t>(mMaximum); }
  uint16_t getAverageSize() const override { return static_cast<uint16_t>(mAverage); }

 private:
  uint32_t mMinimum;
  uint32_t mMaximum;
  uint32_t mStep;
  uint32_t mRepetitions;
  uint32_t mAverage;
  uint32_t mCurrent;
  uint32_t mCount = 0;
};

}  // namespace Calverin
