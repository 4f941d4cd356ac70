#include <Calverin/CPUConfig.h>
#include <Calverin/HostFacts.h>
#include <Calverin/Logging/LogHelper.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

namespace Calverin {

namespace {

// The NUMA node of an interface on a multi-node host. The kernel says "-1" when it does
// not know; then the PCI bus tells: buses 128 and up sit on node 1.
std::uint32_t InterfaceNode(const std::string& name) {
  const std::string text = GetInterfaceNumaNodeText(name);
  if (text == "-1") {
    FV_LOG(WARNING) << "Linux failed to detect NUMA node of interface " << name;
    int bus = 0, slot = 0, function = 0;
    if (std::sscanf(name.c_str(), "enp%ds%df%d", &bus, &slot, &function) != 3)
      throw std::runtime_error("Failed to parse interface name: " + name);
    return (static_cast<unsigned>(bus) >> 7) & 1u;
  }
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

CPUConfig CPUConfig::GenerateConfig(const std::vector<InterfaceDescriptor>& interfaces) {
  CPUConfig plan;
  CoreAllocator& allocator = plan.allocator;
  const std::uint32_t nodes = GetNumberOfNumaNodes();
  plan.mastercore = static_cast<std::int32_t>(allocator.allocateCore(0));

  // Every interface gets its packet cores before any stack core is handed out; stack cores
  // taken first would leave a later node's interfaces nothing but shared cores.
  for (std::uint32_t i = 0; i < nodes; ++i) {
    NodeLocalCPUConfig node;
    node.node = i;
    for (const auto& descriptor : interfaces) {
      if (nodes != 1 && InterfaceNode(descriptor.name) != i) continue;
      PortLocalCPUConfig port;
      port.name = descriptor.name;
      port.node = i;
      for (int k = 0; k < 3; ++k) port.rxcores.push_back(static_cast<std::int32_t>(allocator.allocateCore(i)));
      for (int k = 0; k < 3; ++k) port.txcores.push_back(static_cast<std::int32_t>(allocator.allocateCore(i)));
      node.ports.push_back(std::move(port));
    }
    if (!node.ports.empty()) plan.nodes.push_back(std::move(node));
  }

  // What is left becomes stack cores: each node with interfaces takes its own free cores,
  // and the free cores of nodes without interfaces are shared out evenly among them.
  const auto total = static_cast<std::uint32_t>(allocator.getCores().size());
  if (!plan.nodes.empty() && allocator.getAllocations() < total) {
    std::uint32_t orphans = 0;
    for (std::uint32_t i = 0; i < nodes; ++i) {
      bool hasPorts = false;
      for (const auto& node : plan.nodes) hasPorts = hasPorts || node.node == i;
      if (!hasPorts) orphans += allocator.countFreeCores(i);
    }
    std::vector<std::uint32_t> own;
    for (const auto& node : plan.nodes) own.push_back(allocator.countFreeCores(node.node));
    // allocateCore prefers free cores of the asked node, so the first pass takes each
    // node's own cores and the second what remains on the other nodes.
    for (std::size_t k = 0; k < plan.nodes.size(); ++k) {
      for (std::uint32_t n = 0; n < own[k]; ++n)
        plan.nodes[k].stackcores.push_back(static_cast<std::int32_t>(allocator.allocateCore(plan.nodes[k].node)));
    }
    const auto count = static_cast<std::uint32_t>(plan.nodes.size());
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t share = orphans / count + (k < orphans % count ? 1 : 0);
      for (std::uint32_t n = 0; n < share; ++n)
        plan.nodes[k].stackcores.push_back(static_cast<std::int32_t>(allocator.allocateCore(plan.nodes[k].node)));
    }
  }

  if (allocator.getAllocations() > total)
    throw std::runtime_error("Tried to allocate too many cores: " + std::to_string(allocator.getAllocations()) +
                             " out of " + std::to_string(total) + ".");
  return plan;
}

std::set<std::int32_t> CPUConfig::getSharedCores() const {
  std::map<std::int32_t, unsigned> uses;
  ++uses[mastercore];
  for (const auto& node : nodes) {
    for (std::int32_t core : node.stackcores) ++uses[core];
    for (const auto& port : node.ports) {
      for (std::int32_t core : port.rxcores) ++uses[core];
      for (std::int32_t core : port.txcores) ++uses[core];
    }
  }
  std::set<std::int32_t> shared;
  for (const auto& entry : uses) {
    if (entry.second > 1) shared.insert(entry.first);
  }
  return shared;
}

void CPUConfig::print(std::ostream& os) const {
  os << "\n=== CPU config ===";
  os << "\n  mastercore: " << mastercore;
  for (const auto& node : nodes) node.print(os);
  os << std::endl;
}

}  // namespace Calverin
