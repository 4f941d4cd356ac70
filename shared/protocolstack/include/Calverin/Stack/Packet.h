#pragma once

#include <Calverin/Stack/PacketBuffer.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// A handle on one reference-counted packet buffer. Copies share the buffer;
// the buffer is made, from the thread's default factory, on the first write.
// Packets are built from the inside out: payload first, then each header in front.
class Packet {
 public:
  Packet() = default;
  // Takes over one reference the caller already holds on buffer.
  explicit Packet(PacketBuffer* buffer) : mPacketBuffer(buffer) {}
  Packet(const Packet& other) : mPacketBuffer(other.mPacketBuffer) {
    if (mPacketBuffer) mPacketBuffer->acquire();
  }
  Packet(Packet&& other) noexcept : mPacketBuffer(other.mPacketBuffer) { other.mPacketBuffer = nullptr; }
  Packet& operator=(const Packet& other) {
    if (other.mPacketBuffer) other.mPacketBuffer->acquire();
    PacketBuffer* old = mPacketBuffer;
    mPacketBuffer = other.mPacketBuffer;
    if (old) old->release();
    return *this;
  }
  Packet& operator=(Packet&& other) noexcept {
    if (this != &other) {
      PacketBuffer* old = mPacketBuffer;
      mPacketBuffer = other.mPacketBuffer;
      other.mPacketBuffer = nullptr;
      if (old) old->release();
    }
    return *this;
  }
  ~Packet() {
    if (mPacketBuffer) mPacketBuffer->release();
  }

  static PacketBuffer* CreateImpl() { return PacketBuffer::Create(); }

  std::size_t size() const { return mPacketBuffer ? mPacketBuffer->size() : 0; }
  std::uint8_t* data() const { return mPacketBuffer ? mPacketBuffer->mPayloadBegin : nullptr; }
  bool empty() const { return size() == 0; }

  // Room for n bytes in front of the payload, for the caller to write a header into.
  std::uint8_t* prepend(std::size_t n) { return buffer().prepend(n); }
  void push_front(const std::uint8_t* bytes, std::size_t length) { buffer().push_front(bytes, length); }

  // A new packet with its own buffer holding a copy of the payload and the time stamp.
  Packet clone() const;
  // True, after prepare_for_reuse(), when this packet is the buffer's only holder.
  bool recycle() const;

  // The buffer, or null before the first write.
  PacketBuffer* getPacketBuffer() const { return mPacketBuffer; }
  // Drops this handle's reference.
  void reset() { *this = Packet(); }

 private:
  PacketBuffer& buffer() {
    if (!mPacketBuffer) mPacketBuffer = CreateImpl();
    return *mPacketBuffer;
  }

  PacketBuffer* mPacketBuffer = nullptr;
};

// "Packet(<size>)"
std::ostream& operator<<(std::ostream& os, const Packet& packet);

}  // namespace Stack
}  // namespace Calverin
