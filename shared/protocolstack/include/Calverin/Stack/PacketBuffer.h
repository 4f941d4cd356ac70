#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// Reference-counted storage of one packet. The payload always ends at the end
// of the storage, so every header is written into the free room in front of it
// (the headroom) without moving the bytes already there.
class PacketBuffer {
 public:
  using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

  // A new buffer from the calling thread's default factory, with one reference.
  static PacketBuffer* Create();

  virtual ~PacketBuffer();
  virtual void acquire() = 0;
  // Drops one reference; the last one gives the buffer back to where it came from.
  virtual void release() = 0;
  // Readies a buffer whose single holder is about to build another packet in it.
  virtual void prepare_for_reuse();
  virtual std::uint32_t use_count() const = 0;
  virtual bool unique() const = 0;
  // Adds n bytes of headroom, keeping the payload bytes at the end of the storage;
  // without storage, makes n bytes of storage with an empty payload at its end.
  virtual void grow(std::size_t n) = 0;

  std::size_t size() const { return static_cast<std::size_t>(mPayloadEnd - mPayloadBegin); }
  std::size_t headroom() const { return static_cast<std::size_t>(mPayloadBegin - mStorageBegin); }

  // Makes room for n bytes in front of the payload and returns where they start.
  std::uint8_t* prepend(std::size_t n);
  void push_front(const std::uint8_t* bytes, std::size_t length);
  // Changes the payload's length at its front, keeping its end.
  void resize(std::size_t newSize);

  // Position in, and size of, the group of packets that the send path passes on together.
  std::uint32_t mGroupIndex = 0;
  std::uint32_t mGroupSize = 1;
  std::uint8_t* mStorageBegin = nullptr;
  std::uint8_t* mStorageEnd = nullptr;
  std::uint8_t* mPayloadBegin = nullptr;
  std::uint8_t* mPayloadEnd = nullptr;
  Timestamp mTimestamp{};
  // Marks of the TCP layer: the segment is a retransmission; the buffer was filled with a whole MSS.
  bool mRetransmissionMark = false;
  bool mReuseMark = false;

 protected:
  PacketBuffer() = default;
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;
};

}  // namespace Stack
}  // namespace Calverin
