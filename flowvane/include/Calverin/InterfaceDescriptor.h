#pragma once

#include <Calverin/InterfaceConfig.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Calverin {

enum InterfaceType : std::int32_t {
  Trunk = 0,
  NonTrunk = 1,
};

// One physical interface of port_cfg.xml. A name beginning with "virtual" selects the
// software interface instead of a DPDK-driven NIC port.
struct InterfaceDescriptor {
  std::string name;
  InterfaceType type = NonTrunk;
  std::uint32_t offset = 0;
  std::uint64_t speed = 0;  // Mbit/s cap on the link; 0 for none
  std::vector<InterfaceConfig> configs;  // one per traffic interface, in port order
};

}  // namespace Calverin
