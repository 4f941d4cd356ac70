/*
 * Holds an IPv4 or IPv6 address as one value: a version tag, a byte length, and the 16-byte array
 * of the IPv6 type, with an IPv4 address in its first four bytes and the rest zero. Text is parsed
 * through the two version-specific types, IPv6 first. Comparison and hashing include the version,
 * so equal bytes of different versions stay distinct.
 */
#include <Calverin/IPAddress.h>

#include <boost/functional/hash.hpp>

#include <algorithm>

namespace Calverin {

IPAddress::IPAddress(const IPv4Address& address) : mVersion(kIPv4), mLength(4), mBytes{} {
  std::copy(address.bytes().begin(), address.bytes().end(), mBytes.begin());
}

IPAddress::IPAddress(const IPv6Address& address) : mVersion(kIPv6), mLength(16), mBytes(address.bytes()) {}

IPAddress::IPAddress(const std::string& text) : mVersion(kIPv4), mLength(4), mBytes{} {
  IPv6Address v6;
  if (v6.assign(text)) {  // throws IPv6Address::ParseError for the empty text
    *this = IPAddress(v6);
    return;
  }
  IPv4Address v4;
  if (v4.assign(text)) {
    *this = IPAddress(v4);
    return;
  }
  // Reached only when the text is neither a valid IPv6 nor a valid IPv4 address.
  throw ParseError(text);
}

IPv4Address IPAddress::toIPv4Address() const {
  if (!isIPv4()) throw IncompatibleVersions();
  return IPv4Address(IPv4Address::Bytes{mBytes[0], mBytes[1], mBytes[2], mBytes[3]});
}

IPv6Address IPAddress::toIPv6Address() const {
  if (!isIPv6()) throw IncompatibleVersions();
  return IPv6Address(mBytes);
}

std::string IPAddress::toString() const {
  if (isIPv4()) return IPv4Address(IPv4Address::Bytes{mBytes[0], mBytes[1], mBytes[2], mBytes[3]}).toString();
  return IPv6Address(mBytes).toString();
}

// The version is compared first, so addresses of different versions are never compared by their
// bytes.
bool operator<(const IPAddress& a, const IPAddress& b) {
  if (a.mVersion != b.mVersion) return a.mVersion < b.mVersion;
  if (a.mLength != b.mLength) return a.mLength < b.mLength;
  if (a.isIPv4()) return a.toIPv4Address() < b.toIPv4Address();
  return a.mBytes < b.mBytes;
}

std::ostream& operator<<(std::ostream& os, const IPAddress& address) { return os << address.toString(); }

}  // namespace Calverin

std::size_t std::hash<Calverin::IPAddress>::operator()(const Calverin::IPAddress& a) const noexcept {
  std::size_t seed = static_cast<std::size_t>(a.getVersion());
  boost::hash_range(seed, a.bytes().begin(), a.bytes().end());
  return seed;
}
