#pragma once

#include <Calverin/BigEndian.h>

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

}  // namespace Stack
}  // namespace Calverin
