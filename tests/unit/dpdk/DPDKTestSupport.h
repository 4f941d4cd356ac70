#pragma once

#include <Calverin/DPDKEnvironment.h>
#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/PortLocalCPUConfig.h>

#include <rte_ethdev.h>
#include <rte_eth_ring.h>
#include <rte_mbuf.h>
#include <rte_ring.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Calverin {
namespace Testing {

// DPDK's environment exists once per process (each test case runs in its own): the
// first call brings it up without hugepages or PCI, with two null devices.
inline void StartDPDK(bool debugCapture = false) {
  static const bool started = [debugCapture] {
    char folder[] = "/tmp/fv-dpdk-test-XXXXXX";
    const std::string dir = mkdtemp(folder);
    std::ofstream(dir + "/flowvane_cfg.xml")
        << "<globalconfig><debugconfiguration><lowlevelcapture>" << (debugCapture ? "yes" : "no")
        << "</lowlevelcapture></debugconfiguration></globalconfig>\n";
    setenv("KQCONFPATH", dir.c_str(), 1);
    setenv("KQDATACAPTUREPATH", dir.c_str(), 1);
    setenv("FLOWVANE_EAL_ARGS",
           "--no-huge -m 256 --no-pci --no-shconf --vdev=net_null0 --vdev=net_null1 --log-level=lib.eal:error", 1);
    setenv("FLOWVANE_DPDK_STACK_POOL", "2048", 1);
    setenv("FLOWVANE_DPDK_CAPTURE_BUFFER", "4194304", 1);
    InitialiseDPDK();
    return true;
  }();
  (void)started;
}

inline std::string ConfigFolder() { return std::getenv("KQCONFPATH"); }

inline rte_ring* MakeRing(const std::string& name, unsigned size = 1024) {
  rte_ring* ring = rte_ring_create(name.c_str(), size, SOCKET_ID_ANY, 0);
  EXPECT_NE(nullptr, ring) << name;
  return ring;
}

// An ethdev whose queue i sends into tx[i] and receives from rx[i]; answers its name.
inline std::string MakeRingPort(const std::string& name, std::vector<rte_ring*> rx, std::vector<rte_ring*> tx) {
  const int port = rte_eth_from_rings(name.c_str(), rx.data(), static_cast<unsigned>(rx.size()), tx.data(),
                                      static_cast<unsigned>(tx.size()), SOCKET_ID_ANY);
  EXPECT_GE(port, 0) << name;
  char text[RTE_ETH_NAME_MAX_LEN] = {};
  rte_eth_dev_get_name_by_port(static_cast<uint16_t>(port), text);
  return text;
}

inline PortLocalCPUConfig Cores(const std::string& name, size_t tx = 1, size_t rx = 1) {
  PortLocalCPUConfig c;
  c.name = name;
  c.txcores.assign(tx, -1);  // -1: not pinned
  c.rxcores.assign(rx, -1);
  return c;
}

inline InterfaceDescriptor Descriptor(const std::string& name, InterfaceType type = NonTrunk,
                                      unsigned interfaces = 1, uint32_t offset = 0) {
  InterfaceDescriptor d;
  d.name = name;
  d.type = type;
  d.offset = offset;
  for (unsigned i = 0; i < interfaces; ++i) {
    InterfaceConfig c;
    c.portIndex = i;
    c.untagged = type == NonTrunk;
    c.speed = type == Trunk ? 1000 : 0;  // Mbit/s, as port_cfg.xml gives trunk ports
    d.configs.push_back(c);
  }
  return d;
}

// A packet mbuf of the pool holding the bytes.
inline rte_mbuf* MbufOf(rte_mempool* pool, const std::vector<uint8_t>& bytes, uint32_t packetType = 0) {
  rte_mbuf* m = rte_pktmbuf_alloc(pool);
  EXPECT_NE(nullptr, m);
  char* at = rte_pktmbuf_append(m, static_cast<uint16_t>(bytes.size()));
  std::memcpy(at, bytes.data(), bytes.size());
  m->packet_type = packetType;
  return m;
}

inline std::vector<uint8_t> BytesOf(const rte_mbuf* m) {
  const uint8_t* at = rte_pktmbuf_mtod(m, const uint8_t*);
  return std::vector<uint8_t>(at, at + rte_pktmbuf_pkt_len(m));
}

}  // namespace Testing
}  // namespace Calverin
