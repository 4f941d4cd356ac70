#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// Why a received IPv6 packet cannot be read: its bytes do not hold what its header claims.
// Such packets are dropped before anything looks at their contents.
enum class IPv6ValidationResult : std::uint8_t {
  Ok = 0,
  // Fewer than the 40 bytes of the fixed header.
  BadHeaderLength = 1,
  // An extension header runs past the received bytes.
  BadExtensionHeader = 2,
  // The payload length is smaller than the extension headers or reaches past the received bytes.
  BadPayloadLength = 3,
};

std::ostream& operator<<(std::ostream& os, IPv6ValidationResult result);

}  // namespace Stack
}  // namespace Calverin
