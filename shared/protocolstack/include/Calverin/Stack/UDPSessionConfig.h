#pragma once

#include <Calverin/IPAddress.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

// The endpoints of one UDP session.
struct UDPSessionConfig {
  IPAddress mRemoteAddress;
  std::uint16_t mRemotePort = 0;
  IPAddress mLocalAddress;
  std::uint16_t mLocalPort = 0;
};

}  // namespace Stack
}  // namespace Calverin
