#pragma once

#include <Calverin/Engine/RxPacketGroup.h>

#include <cstdint>
#include <memory>

namespace Calverin {

// Up to 128 received frames copied back to back into a 16 KiB buffer: how
// frames travel from a receive thread to a port's stack thread.
class RxSegment {
 public:
  static constexpr uint32_t kBufferSize = 16384;

  RxSegment() : mBuffer(new uint8_t[kBufferSize]) {}

  bool empty() const { return mGroup.empty(); }
  // Room for one more frame of `length` bytes.
  bool fits(uint32_t length) const {
    return mGroup.size() < RxPacketGroup::kCapacity && mFill + length <= kBufferSize;
  }
  // Copies the frame in; the entry points at the copy.
  void add(const RxPacket& packet);
  void clear() {
    mGroup.reset();
    mFill = 0;
  }
  const RxPacketGroup& getGroup() const { return mGroup; }
  uint32_t getFill() const { return mFill; }

 private:
  RxPacketGroup mGroup;
  std::unique_ptr<uint8_t[]> mBuffer;
  uint32_t mFill = 0;
};

}  // namespace Calverin
