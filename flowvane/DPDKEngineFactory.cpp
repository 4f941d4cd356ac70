#include <Calverin/DPDKEngineFactory.h>
#include <Calverin/PhysicalInterfaceImpl.h>

#include <stdexcept>

namespace Calverin {

std::unique_ptr<PhysicalInterfaceImpl> CreateDPDKEngine(const PortLocalCPUConfig&,
                                                        const InterfaceDescriptor& descriptor) {
  throw std::runtime_error("DPDK interfaces are not available in this build: " + descriptor.name);
}

}  // namespace Calverin
