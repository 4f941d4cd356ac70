#pragma once

#include <Calverin/PortLocalCPUConfig.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace Calverin {

// The plan of one NUMA node: its interfaces and one protocol-stack worker per stack core.
struct NodeLocalCPUConfig {
  std::uint32_t node = 0;
  std::vector<PortLocalCPUConfig> ports;
  std::vector<std::int32_t> stackcores;

  void print(std::ostream& os) const;
};

}  // namespace Calverin
