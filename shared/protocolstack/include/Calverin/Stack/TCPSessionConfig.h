#pragma once

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/TCPConnectionState.h>
#include <Calverin/Stack/TCPError.h>
#include <Calverin/Stack/TCPOptions.h>
#include <Calverin/Stack/TCPRole.h>
#include <Calverin/Stack/TCPSessionKey.h>

#include <cassert>

namespace Calverin {
namespace Stack {

// The identity and settings of one connection; the options' local port is its local port.
struct TCPSessionConfig {
  TCPRole mRole = TCPRole::Client;
  IPAddress mRemoteAddress;
  std::uint16_t mRemotePort = 0;
  IPAddress mLocalAddress;
  TCPOptions mTCPOptions;

  TCPRole getRole() const {
    assert(mRole == TCPRole::Client || mRole == TCPRole::Server);
    return mRole;
  }
  TCPSessionKey getSessionKey() const {
    TCPSessionKey key;
    key.mRemotePort = mRemotePort;
    key.mLocalPort = mTCPOptions.mLocalPort;
    key.mRemoteAddress = mRemoteAddress;
    key.mLocalAddress = mLocalAddress;
    return key;
  }
};

}  // namespace Stack
}  // namespace Calverin
