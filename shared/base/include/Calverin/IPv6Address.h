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

// An IPv6 address: sixteen bytes in network order; ordered as a number.
class IPv6Address {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  struct ParseError : virtual public std::exception {
    explicit ParseError(const std::string& text) : mText(text) {}
    ~ParseError() override = default;
    const char* what() const noexcept override { return "IPv6Address.ParseError"; }
    std::string mText;
  };

  IPv6Address() : mBytes{} {}
  explicit IPv6Address(const Bytes& bytes) : mBytes(bytes) {}

  // Full, shortened and dotted-quad forms. An empty text throws ParseError; any other
  // refused text returns false and leaves the value all zero.
  bool assign(const std::string& text);
  static bool IsValidAddress(const std::string& text);
  static IPv6Address FromString(const std::string& text);

  // Eight groups of four lower-case hex digits, never shortened.
  std::string toString() const;
  IPAddress toIPAddress() const;

  IPv6Address getSolicitedNodeMulticast() const;
  // Whether the first prefixLength (0..128) bits of both addresses are equal.
  bool inSubnet(const IPv6Address& other, int prefixLength) const;

  const Bytes& bytes() const { return mBytes; }
  Bytes& bytes() { return mBytes; }
  const std::uint8_t* data() const { return mBytes.data(); }

  friend bool operator==(const IPv6Address& a, const IPv6Address& b) { return a.mBytes == b.mBytes; }
  friend bool operator!=(const IPv6Address& a, const IPv6Address& b) { return !(a == b); }
  friend bool operator<(const IPv6Address& a, const IPv6Address& b) { return a.mBytes < b.mBytes; }
  friend bool operator>(const IPv6Address& a, const IPv6Address& b) { return b < a; }
  friend bool operator<=(const IPv6Address& a, const IPv6Address& b) { return !(b < a); }
  friend bool operator>=(const IPv6Address& a, const IPv6Address& b) { return !(a < b); }

 private:
  Bytes mBytes;
};

// Leaves the stream in decimal with fill character '0'.
std::ostream& operator<<(std::ostream& os, const IPv6Address& address);

}  // namespace Calverin

namespace std {
template <>
struct hash<Calverin::IPv6Address> {
  std::size_t operator()(const Calverin::IPv6Address& a) const noexcept;
};
}  // namespace std
