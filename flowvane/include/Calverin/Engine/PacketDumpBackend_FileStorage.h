#pragma once

#include <Calverin/Engine/PacketDumpBackend.h>
#include <Calverin/Engine/PacketDumpConfig.h>
#include <Calverin/Engine/PacketDumpFileWriter.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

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

}  // namespace Calverin
