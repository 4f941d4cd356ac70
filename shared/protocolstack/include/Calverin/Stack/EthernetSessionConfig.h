#pragma once

#include <Calverin/MACAddress.h>
#include <Calverin/Stack/EtherType.h>

namespace Calverin {
namespace Stack {

// What an Ethernet session sends with: its own and its peer's MAC and its EtherType.
struct EthernetSessionConfig {
  MACAddress localMAC;
  MACAddress remoteMAC;
  EtherType etherType;
};

}  // namespace Stack
}  // namespace Calverin
