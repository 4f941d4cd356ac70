#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace Calverin {

class PCAPBufferPool;

// One 1 MiB block of pcap data of a memory packet dump, filled at its write
// position and read from its read position.
class PCAPBuffer {
 public:
  static constexpr uint32_t kSize = 1048576;

  explicit PCAPBuffer(PCAPBufferPool& pool) : mPool(pool) {}

  void add_file_header();
  // False when the record (16 + length bytes) does not fit the rest of the buffer.
  bool add_packet(const uint8_t* data, uint32_t length, uint32_t snapshotLength,
                  std::chrono::system_clock::time_point time);
  bool empty() const { return mRead == mWrite; }
  bool has_room(uint32_t bytes) const { return kSize - mWrite >= bytes; }
  // Bytes written and not yet read.
  uint32_t unread() const { return mWrite - mRead; }
  bool read_to_end() const { return mRead == mWrite; }
  // Copies up to max unread bytes to out; answers how many.
  uint32_t consume(char* out, uint32_t max);
  void reset() { mRead = mWrite = 0; }
  PCAPBufferPool& getPool() { return mPool; }

 private:
  uint8_t* storage();

  PCAPBufferPool& mPool;
  std::unique_ptr<uint8_t[]> mStorage;  // made on first use, then kept
  uint32_t mRead = 0;
  uint32_t mWrite = 0;
};

}  // namespace Calverin
