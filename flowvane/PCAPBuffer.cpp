/*
 * Accumulates classic pcap data in one fixed block of `kSize` bytes. Writers append at `mWrite` (a
 * file header once, then records), and `consume` hands the bytes out from `mRead` onward. The
 * block is allocated on first use, so buffers that are never written cost no storage.
 */
#include <Calverin/Engine/PCAPBuffer.h>

#include <Calverin/Engine/PcapFormat.h>
#include <Calverin/Time/Nanoseconds.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Calverin {

uint8_t* PCAPBuffer::storage() {
  // Allocated lazily; every accessor goes through here, so `mStorage` is never read while null.
  if (!mStorage) mStorage.reset(new uint8_t[kSize]);
  return mStorage.get();
}

void PCAPBuffer::add_file_header() {
  assert(empty() && "empty()");
  PcapFormat::WriteFileHeader(storage() + mWrite);
  mWrite += PcapFormat::kFileHeaderSize;
}

bool PCAPBuffer::add_packet(const uint8_t* data, uint32_t length, uint32_t snapshotLength,
                            std::chrono::system_clock::time_point time) {
  // The full length must fit even though only the snapshot part is copied, so a record that would
  // be cut is still refused when its whole length doesn't fit.
  if (static_cast<uint64_t>(kSize - mWrite) < static_cast<uint64_t>(length) + PcapFormat::kRecordHeaderSize) {
    return false;
  }
  const int64_t ns = NanosSinceEpoch(time);
  // Rounds toward minus infinity, so the microseconds stay non-negative. For ns = -1: seconds = -1
  // and microseconds = (-1 + 1000000000) / 1000 = 999999.
  const int64_t seconds = ns >= 0 ? ns / 1000000000 : (ns - 999999999) / 1000000000;
  const uint32_t captured = std::min(length, snapshotLength);
  uint8_t* out = storage() + mWrite;
  PcapFormat::WriteRecordHeader(out, static_cast<uint32_t>(seconds),
                                static_cast<uint32_t>((ns - seconds * 1000000000) / 1000), captured, length);
  std::memcpy(out + PcapFormat::kRecordHeaderSize, data, captured);
  mWrite += PcapFormat::kRecordHeaderSize + captured;
  return true;
}

uint32_t PCAPBuffer::consume(char* out, uint32_t max) {
  const uint32_t n = std::min(max, unread());
  if (n != 0) std::memcpy(out, storage() + mRead, n);
  mRead += n;
  return n;
}

}  // namespace Calverin
