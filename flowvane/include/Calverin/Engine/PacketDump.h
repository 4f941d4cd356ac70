#pragma once

#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/PacketDumpBackend.h>
#include <Calverin/Engine/PacketDumpConfig.h>
#include <Calverin/Engine/SpinFlag.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

// Records in pcap form every frame a traffic interface sends or receives
// that passes its filter. Packet threads offer frames; a reader takes the
// stream back in pieces.
class PacketDump {
 public:
  // Throws BPFFilter::BadFilter for a bad filter text, std::runtime_error
  // for a file dump without capture directory.
  explicit PacketDump(const PacketDumpConfig& config);

  // Packet threads: stores the frame when the filter takes it.
  void offer(const uint8_t* data, uint32_t length, const PacketInfo& info);
  // The next part of the stream, at most maxLength bytes; the reply is never made
  // larger than what the storage holds, whatever maxLength asks for.
  std::string consume_data(uint32_t maxLength);

  const Filter* getFilter() const { return mFilter.get(); }
  uint64_t getStored();
  uint64_t getDropped();

 private:
  std::unique_ptr<PacketDumpBackend> mBackend;
  std::unique_ptr<Filter> mFilter;
  uint64_t mStored = 0;
  uint64_t mDropped = 0;
  SpinFlag mFlag;
};

}  // namespace Calverin
