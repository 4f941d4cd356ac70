#pragma once

#include <Calverin/Engine/PacketDumpConfig.h>

#include <cstdint>
#include <memory>

namespace Calverin {

// Where a packet dump keeps its pcap stream.
class PacketDumpBackend {
 public:
  virtual ~PacketDumpBackend() = default;
  // True when the frame was stored.
  virtual bool add_packet(const uint8_t* data, uint32_t length) = 0;
  // Copies up to maxLength bytes of the stream, in order, to out; answers how many.
  virtual uint32_t consume_data(char* out, uint32_t maxLength) = 0;
  // The most that the next consume_data can hand out; only consume_data lowers it.
  virtual uint64_t available() = 0;

  // Memory storage with a pool, else file storage.
  static std::unique_ptr<PacketDumpBackend> Create(const PacketDumpConfig& config);
};

}  // namespace Calverin
