#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Calverin {

// The cores of one interface's packet threads: one thread per entry.
struct PortLocalCPUConfig {
  std::string name;
  std::uint32_t node = 0;
  std::vector<std::int32_t> txcores;
  std::vector<std::int32_t> rxcores;

  void print(std::ostream& os) const;
};

}  // namespace Calverin
