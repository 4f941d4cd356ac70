#pragma once

#include <Calverin/Engine/PCAPBufferPool.h>
#include <Calverin/Engine/PacketDumpBackend.h>
#include <Calverin/Engine/PacketDumpConfig.h>

#include <cstdint>
#include <deque>

namespace Calverin {

// The stream in 1 MiB buffers of the physical interface's pool, oldest first.
class PacketDumpBackend_MemoryStorage : public PacketDumpBackend {
 public:
  explicit PacketDumpBackend_MemoryStorage(const PacketDumpConfig& config);
  bool add_packet(const uint8_t* data, uint32_t length) override;
  uint32_t consume_data(char* out, uint32_t maxLength) override;
  uint64_t available() override;

 private:
  PCAPBufferPool& mPool;
  std::deque<PCAPBufferHandle> mBuffers;
  uint64_t mFramesOffered = 0;
  uint32_t mSnapshotLength;
};

}  // namespace Calverin
