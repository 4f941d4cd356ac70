#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

enum class TCPCongestionAvoidanceAlgorithm : std::uint8_t {
  None = 0,
  NewReno = 1,
  NewRenoWithCubic = 2,
  SACK = 3,
  SACKWithCubic = 4,
};

inline bool UsesSack(TCPCongestionAvoidanceAlgorithm a) {
  return a == TCPCongestionAvoidanceAlgorithm::SACK || a == TCPCongestionAvoidanceAlgorithm::SACKWithCubic;
}

// The algorithm's name; an unknown value as its decimal number.
std::ostream& operator<<(std::ostream& os, TCPCongestionAvoidanceAlgorithm algorithm);

}  // namespace Stack
}  // namespace Calverin
