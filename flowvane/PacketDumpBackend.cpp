/*
 * Chooses the storage for a packet dump: pool-backed memory buffers when the config names a pool,
 * otherwise a pcap file.
 */
#include <Calverin/Engine/PacketDumpBackend.h>

#include <Calverin/Engine/PacketDumpBackend_FileStorage.h>
#include <Calverin/Engine/PacketDumpBackend_MemoryStorage.h>

namespace Calverin {

std::unique_ptr<PacketDumpBackend> PacketDumpBackend::Create(const PacketDumpConfig& config) {
  if (config.mPool) return std::make_unique<PacketDumpBackend_MemoryStorage>(config);
  return std::make_unique<PacketDumpBackend_FileStorage>(config);
}

}  // namespace Calverin
