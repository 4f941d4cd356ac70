#pragma once

#include <Calverin/Stack/ICMPv6Type.h>

#include <array>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The 4 bytes that begin every ICMPv6 message (RFC 4443): type, code, checksum.
struct ICMPv6Header {
  ICMPv6Type mType = ICMPv6Type(0);
  std::uint8_t mCode = 0;
  std::array<std::uint8_t, 2> mChecksum{};
};

static_assert(sizeof(ICMPv6Header) == 4, "ICMPv6Header must match the wire layout");

}  // namespace Stack
}  // namespace Calverin
