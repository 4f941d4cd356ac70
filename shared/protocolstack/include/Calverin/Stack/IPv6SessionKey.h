#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6NextHeader.h>

#include <cstdint>
#include <ostream>
#include <tuple>

namespace Calverin {
namespace Stack {

class IPv6Decoder;

// The key of an IPv6 session in its layer's table. From a session's configuration: local =
// source, remote = destination; from a received packet: local = its destination, remote = its
// source. The next header is the upper-layer protocol behind any extension headers.
struct IPv6SessionKey {
  std::uint8_t mTrafficClass = 0;
  IPv6NextHeader mNextHeader = IPv6NextHeader(0);
  IPv6Address mLocal;
  IPv6Address mRemote;

  // The key of the session that a received packet belongs to (the extension-header walk
  // logs what it logs). The packet must pass validation.
  static IPv6SessionKey FromReceived(const IPv6Decoder& decoder);

  // "<remote>-<local>-<next header name>"; the traffic class is not printed.
  void print(std::ostream& os) const;

  // Remote, then local, then next header, then traffic class.
  friend bool operator<(const IPv6SessionKey& a, const IPv6SessionKey& b) {
    return std::tie(a.mRemote, a.mLocal, a.mNextHeader, a.mTrafficClass) <
           std::tie(b.mRemote, b.mLocal, b.mNextHeader, b.mTrafficClass);
  }
  friend bool operator==(const IPv6SessionKey& a, const IPv6SessionKey& b) {
    return a.mTrafficClass == b.mTrafficClass && a.mNextHeader == b.mNextHeader && a.mLocal == b.mLocal &&
           a.mRemote == b.mRemote;
  }
  friend bool operator!=(const IPv6SessionKey& a, const IPv6SessionKey& b) { return !(a == b); }
};

inline std::ostream& operator<<(std::ostream& os, const IPv6SessionKey& key) {
  key.print(os);
  return os;
}

}  // namespace Stack
}  // namespace Calverin
