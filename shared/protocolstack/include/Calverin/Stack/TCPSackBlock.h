#pragma once

#include <cstdint>
#include <tuple>

namespace Calverin {
namespace Stack {

// One SACK block: [mLeft, mRight) in sequence numbers.
struct TCPSackBlock {
  std::uint32_t mLeft = 0;
  std::uint32_t mRight = 0;

  friend bool operator<(const TCPSackBlock& a, const TCPSackBlock& b) {
    return std::tie(a.mLeft, a.mRight) < std::tie(b.mLeft, b.mRight);
  }
  friend bool operator==(const TCPSackBlock& a, const TCPSackBlock& b) {
    return a.mLeft == b.mLeft && a.mRight == b.mRight;
  }
};

}  // namespace Stack
}  // namespace Calverin
