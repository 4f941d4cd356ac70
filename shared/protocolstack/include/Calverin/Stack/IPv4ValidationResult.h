#pragma once

#include <ostream>

namespace Calverin {
namespace Stack {

// The outcome of the checks a received IPv4 datagram passes.
enum class IPv4ValidationResult : int {
  Ok = 0,
  BadVersion = 1,
  BadChecksum = 2,
  BadHeaderLength = 3,
  BadLength = 4,
};

// The enumerator's name; any other value as its number.
std::ostream& operator<<(std::ostream& os, IPv4ValidationResult result);

}  // namespace Stack
}  // namespace Calverin
