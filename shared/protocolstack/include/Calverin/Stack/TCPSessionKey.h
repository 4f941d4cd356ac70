/*
 * Defines the four-tuple key with equality and a strict ordering, so that a connection can be
 * filed in an ordered or hashed table; two keys are equal only when all four fields match.
 */
#pragma once

#include <Calverin/IPAddress.h>

#include <cstdint>
#include <ostream>
#include <tuple>

namespace Calverin {
namespace Stack {

// The four-tuple under which the TCP layer files a connection.
struct TCPSessionKey {
  std::uint16_t mRemotePort = 0;
  std::uint16_t mLocalPort = 0;
  IPAddress mRemoteAddress;
  IPAddress mLocalAddress;

  friend bool operator==(const TCPSessionKey& a, const TCPSessionKey& b) {
    return a.mRemotePort == b.mRemotePort && a.mLocalPort == b.mLocalPort && a.mRemoteAddress == b.mRemoteAddress &&
           a.mLocalAddress == b.mLocalAddress;
  }
  friend bool operator!=(const TCPSessionKey& a, const TCPSessionKey& b) { return !(a == b); }
  // Ports compare before addresses and remote before local, so two keys that differ only in remote
  // port order by that port whatever their addresses.
  friend bool operator<(const TCPSessionKey& a, const TCPSessionKey& b) {
    return std::tie(a.mRemotePort, a.mLocalPort, a.mRemoteAddress, a.mLocalAddress) <
           std::tie(b.mRemotePort, b.mLocalPort, b.mRemoteAddress, b.mLocalAddress);
  }
};

// local:port=>remote:port
std::ostream& operator<<(std::ostream& os, const TCPSessionKey& key);

}  // namespace Stack
}  // namespace Calverin
