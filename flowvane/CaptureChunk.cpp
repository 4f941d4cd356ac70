#include <Calverin/CaptureChunk.h>

#include <cstring>

namespace Calverin {
namespace {

void PutLE(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

CaptureChunk::CaptureChunk(std::size_t capacity) : mData(new uint8_t[capacity]), mCapacity(capacity) {}

void CaptureChunk::append(int64_t receiveTime, const uint8_t* data, uint32_t length) {
  uint8_t* out = mData.get() + mUsed;
  PutLE(out, static_cast<uint64_t>(receiveTime), 8);
  PutLE(out + 8, 0, 4);
  PutLE(out + 12, length, 4);
  std::memcpy(out + kRecordHeaderSize, data, length);
  if (mFrames == 0) mFirstReceiveTime = receiveTime;
  mUsed += kRecordHeaderSize + length;
  ++mFrames;
  mBytes += length;
}

void CaptureChunk::reset() {
  mUsed = 0;
  mFrames = mBytes = 0;
  mFirstReceiveTime = 0;
}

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
