#pragma once

#include <cstdint>

namespace Time {

// How a retransmitted exchange's timeouts evolve: a set of flags, copied by the timer when
// an exchange is initialised.
class RetransmissionPolicy {
 public:
  enum Flag : std::uint16_t {
    Randomize = 1,            // every timeout times a random factor around 1
    ExponentialBackoff = 2,   // each advance multiplies the base by the factor, up to the maximum
  };

  RetransmissionPolicy() = default;
  explicit RetransmissionPolicy(std::uint16_t flags) : mFlags(flags) {}

  std::uint16_t getFlags() const { return mFlags; }
  bool has(Flag flag) const { return (mFlags & flag) != 0; }
  void set(Flag flag) { mFlags = static_cast<std::uint16_t>(mFlags | flag); }
  void clear(Flag flag) { mFlags = static_cast<std::uint16_t>(mFlags & ~flag); }
  void setFlags(std::uint16_t flags) { mFlags = flags; }

 private:
  std::uint16_t mFlags = 0;
};

}  // namespace Time
