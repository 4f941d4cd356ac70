#pragma once

#include <Calverin/CPUConfig.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/NodeLocalCPUConfig.h>
#include <Calverin/PortLocalCPUConfig.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Calverin {
namespace Testing {

// Writes a configuration of the two software interfaces (virtual0 and virtual1, joined back
// to back) into `folder`, names it by KQCONFPATH and sets up the server's interfaces with
// unpinned packet threads; the test thread keeps its affinity.
inline void SetUpSoftwarePair(FlowvaneServer& server, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "port_cfg.xml") << "<portconfig>"
                                            "<interface><name>virtual0</name><type>non-trunk</type></interface>"
                                            "<interface><name>virtual1</name><type>non-trunk</type></interface>"
                                            "</portconfig>";
  ::setenv("KQCONFPATH", folder.c_str(), 1);
  CPUConfig plan;
  plan.mastercore = 5000;  // out of range: no pinning of the calling thread
  NodeLocalCPUConfig node;
  for (const char* name : {"virtual0", "virtual1"}) {
    PortLocalCPUConfig port;
    port.name = name;
    port.txcores = {-1};
    port.rxcores = {-1};
    node.ports.push_back(port);
  }
  plan.nodes.push_back(node);
  server.setupInterfaces(plan);
}

}  // namespace Testing
}  // namespace Calverin
