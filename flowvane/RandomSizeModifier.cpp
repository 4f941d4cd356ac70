/*
 * Draws packet sizes between a minimum and a maximum, swapping the bounds if they are given
 * reversed, and reports their midpoint rounded up as the average.
 */
#include <Calverin/Engine/RandomSizeModifier.h>

#include <Calverin/Stack/Random.h>

#include <algorithm>

namespace Calverin {

RandomSizeModifier::RandomSizeModifier(uint32_t minimum, uint32_t maximum)
    : mMinimum(std::min(minimum, maximum)), mMaximum(std::max(minimum, maximum)) {}

uint16_t RandomSizeModifier::getNextSize() {
  return static_cast<uint16_t>(Stack::GetRandomNumber(static_cast<unsigned>(mMinimum), static_cast<unsigned>(mMaximum)));
}

uint16_t RandomSizeModifier::getAverageSize() const {
  // The sum is widened to 64 bits before adding; for example, 60 and 1514 give 1575 / 2 = 787.
  return static_cast<uint16_t>((static_cast<uint64_t>(mMinimum) + mMaximum + 1) / 2);
}

}  // namespace Calverin
