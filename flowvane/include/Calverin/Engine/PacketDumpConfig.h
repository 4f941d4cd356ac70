#pragma once

#include <cstdint>
#include <string>

namespace Calverin {

class PCAPBufferPool;

// How a packet dump stores its frames: in the pool's memory buffers, or,
// without a pool, in a pcap file.
struct PacketDumpConfig {
  PCAPBufferPool* mPool = nullptr;
  std::string mFileName;
  std::string mFilter;  // empty: every frame
  uint32_t mSnapshotLength = 128000;
};

}  // namespace Calverin
