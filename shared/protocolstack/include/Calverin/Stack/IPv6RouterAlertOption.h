#pragma once

#include <array>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The router-alert option of a hop-by-hop options header (RFC 2711), which multicast listener
// messages carry so that routers look at them (value 0: multicast listener discovery).
struct IPv6RouterAlertOption {
  static constexpr std::uint8_t Type = 5;
  static constexpr std::uint16_t MulticastListenerDiscovery = 0;

  std::uint16_t mValue = MulticastListenerDiscovery;

  // Type, length of the data, the value big-endian.
  std::array<std::uint8_t, 4> getBytes() const {
    return {Type, 2, static_cast<std::uint8_t>(mValue >> 8), static_cast<std::uint8_t>(mValue)};
  }
};

}  // namespace Stack
}  // namespace Calverin
