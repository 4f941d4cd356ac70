#pragma once

namespace Calverin {
namespace Stack {

class PacketBuffer;

// Maker of packet buffers. Each thread has a default factory: the process-wide
// heap factory, or the factory a scheduler installs while its batch runs.
class PacketBufferFactory {
 public:
  // A new buffer, with one reference, from the calling thread's default factory.
  static PacketBuffer* Create() { return sDefaultPacketFactory->do_create(); }

  virtual PacketBuffer* do_create() = 0;

  static thread_local PacketBufferFactory* sDefaultPacketFactory;

 protected:
  // Factories are never destroyed through this base.
  ~PacketBufferFactory() = default;
};

}  // namespace Stack
}  // namespace Calverin
