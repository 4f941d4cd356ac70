#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// A 32-bit sequence number compared modulo 2^32: a is before b when the signed
// 32-bit difference a - b is negative.
struct SeqNum {
  std::uint32_t mValue = 0;

  SeqNum() = default;
  constexpr SeqNum(std::uint32_t value) : mValue(value) {}  // NOLINT: plain numbers are sequence numbers
  constexpr operator std::uint32_t() const { return mValue; }  // NOLINT
};

// The signed distance from b to a.
constexpr std::int32_t Diff(SeqNum a, SeqNum b) { return static_cast<std::int32_t>(a.mValue - b.mValue); }
constexpr bool Before(SeqNum a, SeqNum b) { return Diff(a, b) < 0; }
constexpr bool AtOrBefore(SeqNum a, SeqNum b) { return Diff(a, b) <= 0; }
constexpr bool After(SeqNum a, SeqNum b) { return Diff(a, b) > 0; }
constexpr bool AtOrAfter(SeqNum a, SeqNum b) { return Diff(a, b) >= 0; }

}  // namespace Stack
}  // namespace Calverin
