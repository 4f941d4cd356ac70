#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/IPProtNum.h>

#include <cstdint>
#include <ostream>
#include <tuple>

namespace Calverin {
namespace Stack {

// The key of an IPv4 session in its layer's table. From a session's configuration:
// remote = destination, local = source; from a received datagram: remote = its source,
// local = its destination. The type of service is part of the key.
struct IPv4SessionKey {
  IPv4Address remote;
  IPv4Address local;
  IPProtNum protocol = IPProtNum(0);
  std::uint8_t typeOfService = 0;
  std::uint8_t padding[6] = {};

  friend bool operator<(const IPv4SessionKey& a, const IPv4SessionKey& b) {
    return std::make_tuple(a.remote.orderKey(), a.local.orderKey(), a.protocol, a.typeOfService) <
           std::make_tuple(b.remote.orderKey(), b.local.orderKey(), b.protocol, b.typeOfService);
  }
  friend bool operator==(const IPv4SessionKey& a, const IPv4SessionKey& b) {
    return a.remote == b.remote && a.local == b.local && a.protocol == b.protocol &&
           a.typeOfService == b.typeOfService;
  }
};

// "<remote>-<local>-<protocol>-<tos>"
inline std::ostream& operator<<(std::ostream& os, const IPv4SessionKey& key) {
  return os << key.remote << "-" << key.local << "-" << key.protocol << "-" << unsigned(key.typeOfService);
}

}  // namespace Stack
}  // namespace Calverin
