/*
 * Creates the DPDK implementation of a physical interface from a port's CPU plan and its
 * descriptor, returned as the generic interface type.
 */
#include <Calverin/Engine/DPDKEngineFactory.h>
#include <Calverin/Engine/PhysicalInterfaceImpl_DPDK.h>

namespace Calverin {

std::unique_ptr<PhysicalInterfaceImpl> CreateDPDKEngine(const PortLocalCPUConfig& cpuConfig,
                                                        const InterfaceDescriptor& descriptor) {
  return std::make_unique<PhysicalInterfaceImpl_DPDK>(cpuConfig, descriptor);
}

}  // namespace Calverin
