#pragma once

#include <Calverin/Engine/RxPacket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Makes the records appended so far visible to another thread that takes the chunk after
  // the producer's next release (a mutex's unlock): streamed stores are not ordered by it.
  static void StoresVisible() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
  }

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
#if defined(__SSE2__)
    // Past the caches: nobody reads a record until the writer's copy into the file, long after
    // (and on another core), and ordinary stores would first read every line of the chunk
    // for ownership and push the receive thread's own working set out of its cache. The
    // aligned 16-byte blocks are streamed, the ragged ends written as usual; the producer
    // fences the streamed stores before it hands the chunk over (StoresVisible).
    const __m128i header = _mm_set_epi64x(static_cast<long long>(static_cast<uint64_t>(length) << 32),
                                          static_cast<long long>(time));
    if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(out), header);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), header);
    }
    uint8_t* to = out + kRecordHeaderSize;
    std::size_t left = length;
    const std::size_t head = std::min<std::size_t>(left, (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15);
    if (head != 0) {
      std::memcpy(to, data, head);
      to += head;
      data += head;
      left -= head;
    }
    for (; left >= 16; left -= 16, to += 16, data += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    }
    if (left != 0) std::memcpy(to, data, left);
#else
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(time >> (8 * i));
    for (int i = 0; i < 4; ++i) out[8 + i] = 0;
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(length >> (8 * i));
    std::memcpy(out + kRecordHeaderSize, data, length);
#endif
  }

  std::unique_ptr<uint8_t[]> mData;
  std::size_t mCapacity;
  std::size_t mUsed = 0;
  uint64_t mFrames = 0;
  uint64_t mBytes = 0;
  int64_t mFirstReceiveTime = 0;
};

}  // namespace Calverin
