#pragma once

#include <cstdint>

namespace Calverin {

// One traffic interface on a physical interface. A trunk port carries the VLAN
// portIndex + offset + 2; an untagged interface sends without a VLAN tag.
struct InterfaceConfig {
  std::uint32_t untagged = 0;
  std::uint32_t switchId = 0;
  std::uint32_t portIndex = 0;
  std::uint32_t offset = 0;
  std::uint64_t speed = 0;  // Mbit/s

  friend bool operator==(const InterfaceConfig& a, const InterfaceConfig& b) {
    return a.untagged == b.untagged && a.switchId == b.switchId && a.portIndex == b.portIndex &&
           a.offset == b.offset && a.speed == b.speed;
  }
  friend bool operator!=(const InterfaceConfig& a, const InterfaceConfig& b) { return !(a == b); }
};

}  // namespace Calverin
