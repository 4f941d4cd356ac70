#pragma once

#include <cstdint>

namespace Calverin {

// Chooses the size of each frame of a template.
class SizeModifier {
 public:
  virtual ~SizeModifier() = default;
  virtual uint16_t getNextSize() = 0;
  virtual uint16_t getMinSize() const = 0;
  virtual uint16_t getMaxSize() const = 0;
  virtual uint16_t getAverageSize() const = 0;
};

}  // namespace Calverin
