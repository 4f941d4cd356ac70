#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// Why the TCP layer rejected a received segment.
enum class TCPError : std::int32_t {
  ShortSegment = 1,  // shorter than its header, or a data offset below 5
  BadChecksum = 3,
};

}  // namespace Stack
}  // namespace Calverin
