#pragma once

#include <Calverin/Engine/PCAPBufferPool.h>
#include <Calverin/Engine/PacketDumpFileWriter.h>
#include <Calverin/Engine/PacketDumpConfig.h>

#include <cstdint>
#include <deque>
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

// The stream in a pcap file written by a writer thread; the file goes with the
// backend. Refuses to be made without a capture directory.
class PacketDumpBackend_FileStorage : public PacketDumpBackend {
 public:
  explicit PacketDumpBackend_FileStorage(const PacketDumpConfig& config);
  ~PacketDumpBackend_FileStorage() override;
  bool add_packet(const uint8_t* data, uint32_t length) override;
  uint32_t consume_data(char* out, uint32_t maxLength) override;
  uint64_t available() override;

 private:
  std::string mFileName;
  std::unique_ptr<PacketDumpFileWriter> mWriter;
  uint64_t mReadOffset = 0;
};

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
