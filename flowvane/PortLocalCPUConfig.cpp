/*
 * Prints the configuration's name, then its tx and rx core numbers, space-separated, on indented
 * lines.
 */
#include <Calverin/PortLocalCPUConfig.h>

namespace Calverin {

void PortLocalCPUConfig::print(std::ostream& os) const {
  os << "\n    " << name << ":";
  os << "\n      txcores:";
  for (auto core : txcores) os << " " << core;
  os << "\n      rxcores:";
  for (auto core : rxcores) os << " " << core;
}

}  // namespace Calverin
