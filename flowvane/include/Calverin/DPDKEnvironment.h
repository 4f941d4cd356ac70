#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Calverin {

// Settings of the DPDK back end that differ between NIC hosts and hosts without
// NICs or hugepages (test machines). Each comes from the environment, else from
// the <dpdkconfiguration> element of flowvane_cfg.xml, else its default:
//   FLOWVANE_EAL_ARGS            <ealargs>           extra EAL arguments, split at blanks,
//                                                    e.g. "--no-huge -m 512 --no-pci --no-shconf
//                                                    --vdev=net_af_packet0,iface=fv0"
//   FLOWVANE_DPDK_TX_POOL        <txpoolsize>        buffers per transmit queue (1152)
//   FLOWVANE_DPDK_RX_POOL        <rxpoolsize>        buffers per receive queue (2048)
//   FLOWVANE_DPDK_STACK_POOL     <stackpoolsize>     stack packet buffers per interface (1000000)
//   FLOWVANE_DPDK_CAPTURE_BUFFER <capturebuffersize> bytes of each debug capture buffer (1073741824)
//   FLOWVANE_LINK_SPEED_MBPS     <linkspeedmbps>     Mbit/s taken as every port's link speed, in
//                                                    place of what the device reports (0: the
//                                                    device's); for benchmarks and misreporting links
struct DPDKSettings {
  std::vector<std::string> extraEALArguments;
  uint32_t txPoolSize = 1152;
  uint32_t rxPoolSize = 2048;
  uint32_t stackPoolSize = 1000000;
  uint64_t captureBufferSize = 1073741824;
  uint64_t linkSpeedMbps = 0;
};

// Read once per process; an unreadable or absent configuration leaves the defaults.
const DPDKSettings& GetDPDKSettings();
// Parses the settings from explicit sources (the environment wins over the file).
DPDKSettings ReadDPDKSettings(const std::string& configFile);

// The EAL argument vector: "flowvane", "-l", "0-1", then the extra arguments.
std::vector<std::string> BuildEALArguments(const DPDKSettings& settings);

// Initialises DPDK's environment the first time it is called (thread-safe); the calling
// thread's CPU affinity is the same afterwards. A failure ends the process.
void InitialiseDPDK();

// Makes the calling thread one of EAL's lcores, so that pools with a per-core cache (the
// transmit queues' frame rings) take and give its buffers there: a thread EAL does not know
// goes to the pool's shared ring, an atomic operation, for every buffer. False when the
// thread is an lcore already or EAL has none left (it works as before then).
bool RegisterDPDKThread();
// Gives the lcore of RegisterDPDKThread back, the buffers its caches hold back to their
// pools first (no later thread of that lcore may use them).
void UnregisterDPDKThread();

// Serialises port lookup, device information and link reads.
std::mutex& GetDPDKControlMutex();

// The DPDK device of a network interface: its PCI address when the name has a PCI form,
// otherwise the name itself (a virtual device such as net_af_packet0).
std::string GetDPDKDeviceName(const std::string& interfaceName);

// Logs `text` after "DPDK: " at ERROR, then each line of advice (what to change) the same way,
// waits one second, hands "DPDK: <text>" to the stop reporter and ends the process with status 1.
[[noreturn]] void DPDKFatal(const std::string& text, const std::vector<std::string>& advice = {});
// What the program says when it stops for a reason (the entry point's stop lines); called by
// DPDKFatal just before the process ends.
void SetDPDKStopReporter(void (*reporter)(const std::string& reason));

// The names of the ports that DPDK found ("net_af_packet0, 0000:03:00.1"), "none" without any.
std::string DPDKPortNames();
// The advice lines of a failed EAL start: the DPDK interfaces of port_cfg.xml, the arguments
// and where they come from, and what a host without hugepages or a net_* device needs.
std::vector<std::string> EALStartAdvice(const std::vector<std::string>& arguments);

// rte_errno and its text, as "<code> (<text>)".
std::string DPDKErrorText();

}  // namespace Calverin
