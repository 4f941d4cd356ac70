#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rte_mempool;

namespace Calverin {

// One DPDK packet pool to be made, with the setting that sizes it.
struct PacketPoolRequest {
  std::string name;
  uint32_t buffers = 0;
  uint16_t privateSize = 0;
  uint16_t dataRoom = 0;
  int socket = -1;
  // The environment variable and the <dpdkconfiguration> element of the buffer count.
  std::string variable;
  std::string element;
};

// Bytes for people: "812 bytes", "17.4 MiB", "8.0 GiB".
std::string FormatBytes(uint64_t bytes);
// "<buffers> buffers x <bytes> bytes = <total>".
std::string DescribePoolNeed(uint32_t buffers, uint64_t bufferBytes);
// The EAL arguments that decide how much memory it has ("--no-huge -m 512"), joined by
// blanks; empty when there are none.
std::string MemoryArguments(const std::vector<std::string>& ealArguments);
// Why a pool could not be made and how to make it fit: its need, the memory EAL was given
// and has free, and the setting that lowers the pool.
std::string PoolShortageHint(const PacketPoolRequest& request, uint64_t bufferBytes, uint64_t ealBytes,
                             uint64_t freeBytes, const std::string& memoryArguments);

// Logs what the pool needs (INFO) and makes it with rte_pktmbuf_pool_create. When that
// fails, logs the hint at ERROR and answers null with rte_errno as the creation left it.
rte_mempool* CreatePacketPool(const PacketPoolRequest& request);

}  // namespace Calverin
