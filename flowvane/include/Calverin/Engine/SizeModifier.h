#pragma once

#include <cstdint>

namespace Calverin {

// Chooses the size of each frame of a template. Sizes travel as 16 bits: a
// frame never exceeds 8192 bytes.
class SizeModifier {
 public:
  virtual ~SizeModifier() = default;
  // The size of the next frame; called once per frame by the transmit thread.
  virtual uint16_t getNextSize() = 0;
  virtual uint16_t getMinSize() const = 0;
  // The template makes room for this many bytes when the modifier is installed.
  virtual uint16_t getMaxSize() const = 0;
  // What the stream's bandwidth is computed with.
  virtual uint16_t getAverageSize() const = 0;
};

}  // namespace Calverin
