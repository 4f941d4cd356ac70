/*
 * Creates DPDK packet mbuf pools and, when creation fails for lack of memory, logs a hint. The
 * hint states the pool's need, the EAL memory, the free heap and the memory-related EAL arguments.
 * The size and argument helpers only build text for that hint and the log.
 */
#include <Calverin/Engine/PacketPoolSizing.h>

#include <Calverin/DPDKEnvironment.h>
#include <Calverin/Logging/LogHelper.h>

#include <rte_errno.h>
#include <rte_malloc.h>
#include <rte_mbuf.h>
#include <rte_memory.h>
#include <rte_mempool.h>

#include <cerrno>
#include <cstdio>

namespace Calverin {
namespace {

// True only when the prefix sits at position 0, since `rfind` starting at 0 checks nowhere else.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The per-object size as the mempool lays it out: mbuf header, private area and data room, plus
// the mempool's own per-object overhead.
uint64_t BufferBytes(const PacketPoolRequest& request) {
  rte_mempool_objsz size{};
  return rte_mempool_calc_obj_size(static_cast<uint32_t>(sizeof(rte_mbuf)) + request.privateSize + request.dataRoom,
                                   0, &size);
}

// Sums free heap bytes of every socket with `SOCKET_ID_ANY`, or of the one socket otherwise.
// Sockets whose stats can't be read add nothing.
uint64_t FreeHeapBytes(int socket) {
  uint64_t free = 0;
  for (unsigned i = 0; i < rte_socket_count(); ++i) {
    const int id = rte_socket_id_by_idx(i);
    if (socket != SOCKET_ID_ANY && id != socket) continue;
    rte_malloc_socket_stats stats{};
    if (rte_malloc_get_socket_stats(id, &stats) == 0) free += stats.heap_freesz_bytes;
  }
  return free;
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  // For example, 1023 gives "1023 bytes" and 1536 gives "1.5 KiB".
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Stops at TiB, so larger values show as many TiB instead of running past the table.
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string DescribePoolNeed(uint32_t buffers, uint64_t bufferBytes) {
  // The product is taken in 64-bit; 8192 buffers x 2304 bytes gives 18874368 bytes, shown as "18.0
  // MiB".
  return std::to_string(buffers) + " buffers x " + std::to_string(bufferBytes) +
         " bytes = " + FormatBytes(static_cast<uint64_t>(buffers) * bufferBytes);
}

std::string MemoryArguments(const std::vector<std::string>& ealArguments) {
  std::string found;
  auto add = [&found](const std::string& text) { found += (found.empty() ? "" : " ") + text; };
  for (std::size_t i = 0; i < ealArguments.size(); ++i) {
    const std::string& argument = ealArguments[i];
    // These flags take their value as the next argument, so the pair is reported together. A
    // trailing flag with no value is reported alone.
    const bool takesValue = argument == "-m" || argument == "--socket-mem" || argument == "--socket-limit";
    if (takesValue) {
      add(i + 1 < ealArguments.size() ? argument + " " + ealArguments[++i] : argument);
    } else if (argument == "--no-huge" || argument == "--in-memory" || StartsWith(argument, "--socket-mem=") ||
               StartsWith(argument, "--socket-limit=") || (StartsWith(argument, "-m") && argument.size() > 2 &&
                                                           argument[2] != '-')) {
      add(argument);
    }
  }
  return found;
}

std::string PoolShortageHint(const PacketPoolRequest& request, uint64_t bufferBytes, uint64_t ealBytes,
                             uint64_t freeBytes, const std::string& memoryArguments) {
  return "DPDK: pool " + request.name + " needs " + DescribePoolNeed(request.buffers, bufferBytes) +
         "; EAL was given " + FormatBytes(ealBytes) + " (" +
         (memoryArguments.empty() ? std::string("no memory arguments") : memoryArguments) + "), " +
         FormatBytes(freeBytes) + " of it free. Lower " + request.variable + " or <" + request.element +
         "> in flowvane_cfg.xml, or give EAL more memory";
}

rte_mempool* CreatePacketPool(const PacketPoolRequest& request) {
  const uint64_t bufferBytes = BufferBytes(request);
  FV_LOG(INFO) << "DPDK: pool " << request.name << " needs " << DescribePoolNeed(request.buffers, bufferBytes);
  // The pool is created with no per-core cache, so every buffer of the requested count is in the
  // shared pool.
  rte_mempool* pool = rte_pktmbuf_pool_create(request.name.c_str(), request.buffers, 0, request.privateSize,
                                              request.dataRoom, request.socket);
  if (pool) return pool;
  // Saved before logging, because the calls that build the hint may set `rte_errno` themselves.
  const int error = rte_errno;
  // Only a shortage has a hint; a taken name or a bad size says enough by its error.
  if (error == ENOMEM) {
    FV_LOG(ERROR) << PoolShortageHint(request, bufferBytes, rte_eal_get_physmem_size(),
                                      FreeHeapBytes(request.socket),
                                      MemoryArguments(GetDPDKSettings().extraEALArguments));
  }
  // Restored so the caller reports the error of the pool creation itself.
  rte_errno = error;
  return nullptr;
}

}  // namespace Calverin
