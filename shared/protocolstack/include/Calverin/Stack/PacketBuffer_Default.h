#pragma once

#include <Calverin/Stack/CountedObject.h>
#include <Calverin/Stack/PacketBuffer.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

// A packet buffer on the heap; live buffers are counted for the leak report.
class PacketBuffer_Default : public PacketBuffer, public CountedObject<PacketBuffer_Default> {
 public:
  PacketBuffer_Default();

  void acquire() override { mRefCount.fetch_add(1, std::memory_order_relaxed); }
  void release() override;
  std::uint32_t use_count() const override { return mRefCount.load(std::memory_order_acquire); }
  bool unique() const override { return use_count() == 1; }
  void grow(std::size_t n) override;

 private:
  std::vector<std::uint8_t> mStorage;
  std::atomic<std::uint32_t> mRefCount{1};
};

}  // namespace Stack
}  // namespace Calverin
