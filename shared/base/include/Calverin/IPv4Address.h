#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <string>

namespace Calverin {

class IPAddress;

// An IPv4 address: four bytes in network order (the first dotted number is byte 0).
class IPv4Address {
 public:
  using Bytes = std::array<std::uint8_t, 4>;

  struct ParseError : virtual public std::exception {
    explicit ParseError(const std::string& text) : mText(text) {}
    ~ParseError() override = default;
    const char* what() const noexcept override { return "IPv4Address.ParseError"; }
    std::string mText;
  };

  IPv4Address() : mBytes{} {}
  explicit IPv4Address(const Bytes& bytes) : mBytes(bytes) {}
  IPv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) : mBytes{a, b, c, d} {}

  // Accepts "a.b.c.d" as sscanf's %d reads each number (runs of dots between them,
  // nothing after the last); leaves the value unchanged on failure.
  bool assign(const std::string& text);
  static bool IsValidAddress(const std::string& text);
  static IPv4Address FromString(const std::string& text);

  std::string toString() const;
  IPAddress toIPAddress() const;

  const Bytes& bytes() const { return mBytes; }
  Bytes& bytes() { return mBytes; }
  const std::uint8_t* data() const { return mBytes.data(); }

  // The bytes read as one little-endian number: the key of ordering and hashing.
  std::uint32_t orderKey() const {
    return std::uint32_t(mBytes[0]) | std::uint32_t(mBytes[1]) << 8 | std::uint32_t(mBytes[2]) << 16 |
           std::uint32_t(mBytes[3]) << 24;
  }

  friend bool operator==(const IPv4Address& a, const IPv4Address& b) { return a.mBytes == b.mBytes; }
  friend bool operator!=(const IPv4Address& a, const IPv4Address& b) { return !(a == b); }
  friend bool operator<(const IPv4Address& a, const IPv4Address& b) { return a.orderKey() < b.orderKey(); }
  friend bool operator>(const IPv4Address& a, const IPv4Address& b) { return b < a; }
  friend bool operator<=(const IPv4Address& a, const IPv4Address& b) { return !(b < a); }
  friend bool operator>=(const IPv4Address& a, const IPv4Address& b) { return !(a < b); }

 private:
  Bytes mBytes;
};

// Leaves the stream in decimal.
std::ostream& operator<<(std::ostream& os, const IPv4Address& address);

}  // namespace Calverin

namespace std {
template <>
struct hash<Calverin::IPv4Address> {
  std::size_t operator()(const Calverin::IPv4Address& a) const noexcept { return a.orderKey(); }
};
}  // namespace std
