#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <string>

namespace Calverin {

// A MAC address: six bytes in transmission order.
class MACAddress {
 public:
  using Bytes = std::array<std::uint8_t, 6>;

  struct ParseError : virtual public std::exception {
    explicit ParseError(const std::string& text) : mText(text) {}
    ~ParseError() override = default;
    const char* what() const noexcept override { return "MACAddress.ParseError"; }
    std::string mText;
  };

  MACAddress() : mBytes{} {}
  explicit MACAddress(const Bytes& bytes) : mBytes(bytes) {}

  // Six bytes or three 16-bit groups separated by runs of '-', '.' or ':', or twelve
  // hex digits; leaves the value unchanged on failure.
  bool assign(std::string text);
  static MACAddress FromString(const std::string& text);

  std::string toString() const;

  const Bytes& bytes() const { return mBytes; }
  Bytes& bytes() { return mBytes; }
  const std::uint8_t* data() const { return mBytes.data(); }

  // The bytes read as one little-endian 48-bit number: the key of ordering and hashing.
  std::uint64_t orderKey() const {
    std::uint64_t key = 0;
    for (int i = 5; i >= 0; --i) key = key << 8 | mBytes[i];
    return key;
  }

  friend bool operator==(const MACAddress& a, const MACAddress& b) { return a.mBytes == b.mBytes; }
  friend bool operator!=(const MACAddress& a, const MACAddress& b) { return !(a == b); }
  friend bool operator<(const MACAddress& a, const MACAddress& b) { return a.orderKey() < b.orderKey(); }
  friend bool operator>(const MACAddress& a, const MACAddress& b) { return b < a; }
  friend bool operator<=(const MACAddress& a, const MACAddress& b) { return !(b < a); }
  friend bool operator>=(const MACAddress& a, const MACAddress& b) { return !(a < b); }

 private:
  Bytes mBytes;
};

// "00:1a:2b:3c:4d:5e"; leaves the stream in decimal with fill character '0'.
std::ostream& operator<<(std::ostream& os, const MACAddress& address);

}  // namespace Calverin

namespace std {
template <>
struct hash<Calverin::MACAddress> {
  std::size_t operator()(const Calverin::MACAddress& a) const noexcept {
    return static_cast<std::size_t>(a.orderKey());
  }
};
}  // namespace std
