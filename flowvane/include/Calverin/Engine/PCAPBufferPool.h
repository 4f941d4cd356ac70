#pragma once

#include <Calverin/Engine/PCAPBuffer.h>
#include <Calverin/Engine/SpinFlag.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace Calverin {

// The pcap buffers of one physical interface, shared by its memory packet
// dumps. Last in, first out; guarded by a spin flag.
class PCAPBufferPool {
 public:
  static constexpr uint32_t kBuffers = 2048;

  explicit PCAPBufferPool(uint32_t buffers = kBuffers);
  PCAPBufferPool(const PCAPBufferPool&) = delete;
  PCAPBufferPool& operator=(const PCAPBufferPool&) = delete;

  // Null when every buffer is taken.
  PCAPBuffer* allocate();
  void deallocate(PCAPBuffer* buffer);
  uint32_t available();

 private:
  std::deque<PCAPBuffer> mBufferStorage;
  std::vector<PCAPBuffer*> mBuffers;
  SpinFlag mFlag;
};

// Sole ownership of one buffer of a pool; giving it up returns the buffer.
class PCAPBufferHandle {
 public:
  explicit PCAPBufferHandle(PCAPBuffer* buffer) : mBuffer(buffer) {}
  PCAPBufferHandle(PCAPBufferHandle&& other) noexcept : mBuffer(other.mBuffer) { other.mBuffer = nullptr; }
  PCAPBufferHandle& operator=(PCAPBufferHandle&& other) noexcept {
    if (this != &other) {
      reset();
      mBuffer = other.mBuffer;
      other.mBuffer = nullptr;
    }
    return *this;
  }
  ~PCAPBufferHandle() { reset(); }
  PCAPBuffer* operator->() const { return mBuffer; }
  PCAPBuffer& operator*() const { return *mBuffer; }
  void reset() {
    if (mBuffer) mBuffer->getPool().deallocate(mBuffer);
    mBuffer = nullptr;
  }

 private:
  PCAPBuffer* mBuffer;
};

}  // namespace Calverin
