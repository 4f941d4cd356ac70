#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

using SipHashKey = std::array<std::uint8_t, 16>;

// SipHash-2-4 (Aumasson and Bernstein, 2012) of the bytes under the 128-bit key: a keyed
// 64-bit hash that cannot be steered or predicted without the key, as SYN cookies need
// (RFC 4987 §3.6).
std::uint64_t SipHash24(const SipHashKey& key, const std::uint8_t* data, std::size_t length);

}  // namespace Stack
}  // namespace Calverin
