#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Calverin {

// What the port server learns about its host. Everything but the NUMA node count is
// asked afresh on every call.

// The folder that stands for "/" when /sys and /etc/machine-id are read: empty for the
// real host; tests point it at a tree that mimics them. Setting it forgets the cached
// NUMA node count.
void SetHostRoot(const std::string& root);
std::string GetHostRoot();

// The series tool's path comes from the environment variable FLOWVANE_SERIES_TOOL,
// by default "/opt/Flowvane/sbin/flowvane-get-series".
extern const char* const kSeriesToolVariable;
extern const char* const kDefaultSeriesTool;

// First line without its line feed; WARNING "Cannot read '<path>'" and "" when unreadable.
std::string readFirstLine(const std::string& path);
// The command's whole standard output; std::runtime_error when it cannot be started.
std::string ExecuteShellCommand(const std::string& command);

std::string GetMachineId();
std::string GetCapturePath();
// The trimmed output of the series tool run with "--script", or "UNKNOWN". Never throws.
std::string GetFlowvaneSeries();
// First line of "server.uuid" in the KQCONFPATH directory, or "".
std::string GetServiceUUID();
// "0000:bb:ss.f" from a name like enp3s0f1, or "" for other names.
std::string GetPCIAddress(const std::string& interfaceName);
// The text of the interface's PCI device's numa_node file without its line feed; "" when
// there is none.
std::string GetInterfaceNumaNodeText(const std::string& interfaceName);
// Computed once (per host root).
std::uint32_t GetNumberOfNumaNodes();
// The lowest-numbered logical CPU of each physical core of the node, ascending.
std::vector<std::uint32_t> GetCoreList(std::uint32_t node);

}  // namespace Calverin
