#include <Calverin/Engine/GrowingSizeModifier.h>

namespace Calverin {
namespace {

// The integer mean of minimum, minimum + step, ... up to maximum, each once: the
// sizes form an arithmetic run, so the mean is its middle, found without a walk.
uint32_t AverageOf(uint64_t minimum, uint64_t maximum, uint64_t step) {
  if (step == 0 || maximum <= minimum) return static_cast<uint32_t>(minimum);
  const uint64_t lastIndex = (maximum - minimum) / step;
  return static_cast<uint32_t>(minimum + step * lastIndex / 2);
}

}  // namespace

GrowingSizeModifier::GrowingSizeModifier(uint32_t minimum, uint32_t maximum, uint32_t step, uint32_t repetitions)
    : mMinimum(minimum),
      mMaximum(maximum),
      mStep(step),
      mRepetitions(repetitions == 0 ? 1 : repetitions),
      mAverage(AverageOf(minimum, maximum, step)),
      mCurrent(minimum) {}

uint16_t GrowingSizeModifier::getNextSize() {
  const uint32_t size = mCurrent;
  if (++mCount >= mRepetitions) {
    mCount = 0;
    const uint64_t next = static_cast<uint64_t>(mCurrent) + mStep;  // no wrap for a huge step
    mCurrent = next > mMaximum ? mMinimum : static_cast<uint32_t>(next);
  }
  return static_cast<uint16_t>(size);
}

}  // namespace Calverin
