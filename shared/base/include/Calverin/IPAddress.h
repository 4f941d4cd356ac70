#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/IPv6Address.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Calverin {

// An address of either IP family. Version 0 is IPv4 (length 4, the address in the first
// four bytes, the rest zero); version 1 is IPv6 (length 16).
class IPAddress {
 public:
  using Bytes = std::array<std::uint8_t, 16>;
  static constexpr std::int32_t kIPv4 = 0;
  static constexpr std::int32_t kIPv6 = 1;

  struct ParseError : virtual public std::exception {
    explicit ParseError(const std::string& text) : mText(text) {}
    ~ParseError() override = default;
    const char* what() const noexcept override { return "IPAddress.ParseError"; }
    std::string mText;
  };

  // A request for one family's value made of an address of the other family.
  struct IncompatibleVersions : public std::runtime_error {
    IncompatibleVersions() : std::runtime_error("IncompatibleVersions") {}
  };

  // 0.0.0.0
  IPAddress() : mVersion(kIPv4), mLength(4), mBytes{} {}
  IPAddress(const IPv4Address& address);  // NOLINT: an IPv4 address is an IP address
  IPAddress(const IPv6Address& address);  // NOLINT: so is an IPv6 address
  // IPv6 is tried first, then IPv4; anything else throws ParseError. The empty text
  // throws IPv6Address::ParseError.
  explicit IPAddress(const std::string& text);
  static IPAddress FromString(const std::string& text) { return IPAddress(text); }

  std::int32_t getVersion() const { return mVersion; }
  std::uint8_t getLength() const { return mLength; }
  bool isIPv4() const { return mVersion == kIPv4; }
  bool isIPv6() const { return mVersion != kIPv4; }
  const Bytes& bytes() const { return mBytes; }

  // The address as one family's value; throws IncompatibleVersions for the other family.
  IPv4Address toIPv4Address() const;
  IPv6Address toIPv6Address() const;

  std::string toString() const;

  friend bool operator==(const IPAddress& a, const IPAddress& b) {
    return a.mVersion == b.mVersion && a.mLength == b.mLength && a.mBytes == b.mBytes;
  }
  friend bool operator!=(const IPAddress& a, const IPAddress& b) { return !(a == b); }
  // IPv4 before IPv6; within a family each family's own order.
  friend bool operator<(const IPAddress& a, const IPAddress& b);
  friend bool operator>(const IPAddress& a, const IPAddress& b) { return b < a; }
  friend bool operator<=(const IPAddress& a, const IPAddress& b) { return !(b < a); }
  friend bool operator>=(const IPAddress& a, const IPAddress& b) { return !(a < b); }

 private:
  std::int32_t mVersion;
  std::uint8_t mLength;
  Bytes mBytes;
};

std::ostream& operator<<(std::ostream& os, const IPAddress& address);

}  // namespace Calverin

namespace std {
template <>
struct hash<Calverin::IPAddress> {
  std::size_t operator()(const Calverin::IPAddress& a) const noexcept;
};
}  // namespace std
