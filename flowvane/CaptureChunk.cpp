/*
 * Holds a fixed-capacity byte buffer of capture records and counts how many whole records fit in a
 * given prefix of it.
 */
#include <Calverin/Engine/CaptureChunk.h>

namespace Calverin {

CaptureChunk::CaptureChunk(std::size_t capacity) : mData(new uint8_t[capacity]), mCapacity(capacity) {}

void CaptureChunk::reset() {
  mUsed = 0;
  mFrames = mBytes = 0;
  mFirstReceiveTime = 0;
}

// Walks the records from the start, reading each length as a little-endian 32-bit value at header
// offset 12. It stops at the first record that the prefix cuts, or at the used end.
CaptureChunk::Records CaptureChunk::whole_records(std::size_t prefix) const {
  Records records;
  const uint8_t* base = mData.get();
  while (records.mSize + kRecordHeaderSize <= prefix && records.mSize < mUsed) {
    const uint8_t* header = base + records.mSize;
    const uint32_t length = static_cast<uint32_t>(header[12]) | static_cast<uint32_t>(header[13]) << 8 |
                            static_cast<uint32_t>(header[14]) << 16 | static_cast<uint32_t>(header[15]) << 24;
    if (records.mSize + kRecordHeaderSize + length > prefix) break;
    records.mSize += kRecordHeaderSize + length;
    ++records.mFrames;
    records.mBytes += length;
  }
  return records;
}

}  // namespace Calverin
