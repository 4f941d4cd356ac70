#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Calverin {
namespace Stack {

// An unsigned integer kept in network byte order, so that it can be copied to the wire as it is.
template <typename T>
class NetEncoded {
  static_assert(std::is_unsigned<T>::value, "unsigned integers only");

 public:
  NetEncoded() = default;
  explicit NetEncoded(T host) {
    for (std::size_t i = 0; i < sizeof(T); ++i) mBytes[i] = std::uint8_t(host >> (8 * (sizeof(T) - 1 - i)));
  }
  T host() const {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = T(value << 8 | mBytes[i]);
    return value;
  }
  const std::uint8_t* data() const { return mBytes; }

 private:
  std::uint8_t mBytes[sizeof(T)] = {};
};

// Big-endian reads and writes of received and built packets.
inline std::uint16_t Read16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
inline std::uint32_t Read32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline void Write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
inline void Write32(std::uint8_t* p, std::uint32_t v) {
  Write16(p, std::uint16_t(v >> 16));
  Write16(p + 2, std::uint16_t(v));
}

}  // namespace Stack
}  // namespace Calverin
