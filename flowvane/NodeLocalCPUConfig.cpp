/*
 * Prints one node's settings as indented text: its number, each port's own printout, then its
 * stack cores on one line.
 */
#include <Calverin/NodeLocalCPUConfig.h>

namespace Calverin {

void NodeLocalCPUConfig::print(std::ostream& os) const {
  os << "\n  node" << node << ":";
  for (const auto& port : ports) port.print(os);
  os << "\n    stackcores:";
  for (auto core : stackcores) os << " " << core;
}

}  // namespace Calverin
