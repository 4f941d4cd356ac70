#pragma once

#include <cstdint>
#include <vector>

namespace Calverin {

// One frame read back from a capture file.
struct CapturedFrame {
  uint64_t mReceiveTime = 0;  // ns since the epoch
  std::vector<uint8_t> mData;
};

}  // namespace Calverin
