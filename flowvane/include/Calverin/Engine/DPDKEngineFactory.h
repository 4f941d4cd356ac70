#pragma once

#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/PortLocalCPUConfig.h>

#include <memory>

namespace Calverin {

class PhysicalInterfaceImpl;

// The packet engine of a NIC port driven through DPDK (any interface name that does not
// begin with "virtual"). Initialises the DPDK environment on first use.
std::unique_ptr<PhysicalInterfaceImpl> CreateDPDKEngine(const PortLocalCPUConfig& cpuConfig,
                                                        const InterfaceDescriptor& descriptor);

}  // namespace Calverin
