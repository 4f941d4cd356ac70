#pragma once

#include <Calverin/CoreAllocator.h>
#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/NodeLocalCPUConfig.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <vector>

namespace Calverin {

// The CPU plan: the master core of the main thread and, per NUMA node, the cores of the
// stack workers and of each interface's packet threads. The allocator it was made with
// travels with it.
struct CPUConfig {
  std::vector<NodeLocalCPUConfig> nodes;
  CoreAllocator allocator;  // built from the host facts
  std::int32_t mastercore = 0;

  // A complete plan for the interfaces: three receive and three transmit cores each on
  // its NUMA node, then the cores left over as stack cores of the nodes with interfaces.
  static CPUConfig GenerateConfig(const std::vector<InterfaceDescriptor>& interfaces);

  // The cores that more than one thread of the plan is pinned to: the main thread's master
  // core, the stack workers' and the packet threads' cores all count.
  std::set<std::int32_t> getSharedCores() const;

  // The plan's text as the start-up log shows it.
  void print(std::ostream& os) const;
};

}  // namespace Calverin
