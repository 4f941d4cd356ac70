#pragma once

#include <Calverin/Engine/RxPacket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Calverin {

// A block of capture records, filled by the receive thread and written to the
// capture file whole by the writer thread. Allocated once and reused.
class CaptureChunk {
 public:
  static constexpr uint32_t kRecordHeaderSize = 16;

  explicit CaptureChunk(std::size_t capacity);

  bool fits(uint32_t length) const { return mUsed + kRecordHeaderSize + length <= mCapacity; }
  // Whether `frames` records of `bytes` frame bytes in all fit.
  bool fits(uint32_t frames, uint64_t bytes) const {
    return mUsed + static_cast<uint64_t>(frames) * kRecordHeaderSize + bytes <= mCapacity;
  }
  bool empty() const { return mFrames == 0; }
  // The caller checks fits() first. Inline: it runs for every captured frame.
  void append(int64_t receiveTime, const uint8_t* data, uint32_t length) {
    if (mFrames == 0) mFirstReceiveTime = receiveTime;
    WriteRecord(mData.get() + mUsed, receiveTime, data, length);
    mUsed += kRecordHeaderSize + length;
    ++mFrames;
    mBytes += length;
  }
  // The records of [first, last), whose frames take `bytes` in all; the caller checks
  // fits(last - first, bytes) first. The counts are kept in registers across the copies.
  void append(const RxPacket* first, const RxPacket* last, uint64_t bytes) {
    if (first == last) return;
    if (mFrames == 0) mFirstReceiveTime = first->mReceiveTime;
    uint8_t* const base = mData.get();
    std::size_t used = mUsed;
    for (const RxPacket* packet = first; packet != last; ++packet) {
      WriteRecord(base + used, packet->mReceiveTime, packet->mData, packet->mLength);
      used += kRecordHeaderSize + packet->mLength;
    }
    mUsed = used;
    mFrames += static_cast<uint64_t>(last - first);
    mBytes += bytes;
  }
  void reset();

  const uint8_t* data() const { return mData.get(); }
  std::size_t size() const { return mUsed; }
  uint64_t getFrames() const { return mFrames; }
  uint64_t getBytes() const { return mBytes; }
  int64_t getFirstReceiveTime() const { return mFirstReceiveTime; }

  // The whole records among the first `prefix` bytes: {bytes they take, frames, frame bytes}.
  struct Records {
    std::size_t mSize = 0;
    uint64_t mFrames = 0;
    uint64_t mBytes = 0;
  };
  Records whole_records(std::size_t prefix) const;

 private:
  // The record: receive time (u64 ns), 4 zero bytes, length (u32), all little-endian, then
  // the frame.
  static void WriteRecord(uint8_t* out, int64_t receiveTime, const uint8_t* data, uint32_t length) {
    const uint64_t time = static_cast<uint64_t>(receiveTime);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(time >> (8 * i));
    for (int i = 0; i < 4; ++i) out[8 + i] = 0;
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(length >> (8 * i));
    std::memcpy(out + kRecordHeaderSize, data, length);
  }

  std::unique_ptr<uint8_t[]> mData;
  std::size_t mCapacity;
  std::size_t mUsed = 0;
  uint64_t mFrames = 0;
  uint64_t mBytes = 0;
  int64_t mFirstReceiveTime = 0;
};

}  // namespace Calverin
