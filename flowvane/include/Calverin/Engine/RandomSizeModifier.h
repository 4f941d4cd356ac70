#pragma once

#include <Calverin/Engine/SizeModifier.h>

#include <cstdint>

namespace Calverin {

// Draws each frame size uniformly from [minimum, maximum].
class RandomSizeModifier : public SizeModifier {
 public:
  // The bounds are taken in order: a reversed pair is read as the same range.
  RandomSizeModifier(uint32_t minimum, uint32_t maximum);

  uint16_t getNextSize() override;
  uint16_t getMinSize() const override { return static_cast<uint16_t>(mMinimum); }
  uint16_t getMaxSize() const override { return static_cast<uint16_t>(mMaximum); }
  uint16_t getAverageSize() const override;

 private:
  uint32_t mMinimum;
  uint32_t mMaximum;
};

}  // namespace Calverin
