/*
 * Owns a fixed set of `PCAPBuffer`s created once at construction and hands them out through the
 * free list `mBuffers`. Every access to the list happens under the spin flag `mFlag`. `allocate`
 * takes the most recently returned buffer; `deallocate` resets a buffer and puts it back. Buffers
 * are handed out as raw pointers into `mBufferStorage`, so that storage must not move while any
 * buffer is out.
 */
#include <Calverin/Engine/PCAPBufferPool.h>

#include <algorithm>
#include <cassert>
#include <mutex>

namespace Calverin {

PCAPBufferPool::PCAPBufferPool(uint32_t buffers) {
  // Reserved for every buffer, so the `push_back` calls in `deallocate` never reallocate while
  // holding the flag. The capacity assertion there catches a buffer returned twice.
  mBuffers.reserve(buffers);
  for (uint32_t i = 0; i < buffers; ++i) mBufferStorage.emplace_back(*this);
  for (PCAPBuffer& buffer : mBufferStorage) mBuffers.push_back(&buffer);
}

PCAPBuffer* PCAPBufferPool::allocate() {
  std::lock_guard<SpinFlag> guard(mFlag);
  // An exhausted pool returns null; callers treat that as no room.
  if (mBuffers.empty()) return nullptr;
  PCAPBuffer* result = mBuffers.back();
  mBuffers.pop_back();
  assert(result->empty() && "result->empty()");
  return result;
}

void PCAPBufferPool::deallocate(PCAPBuffer* buffer) {
  std::lock_guard<SpinFlag> guard(mFlag);
  assert(std::any_of(mBufferStorage.begin(), mBufferStorage.end(), [&](const PCAPBuffer& b) { return &b == buffer; }) &&
         "&mBufferStorage.front() <= buffer && buffer <= &mBufferStorage.back()");
  assert(mBuffers.size() < mBuffers.capacity() && "mBuffers.size() < mBuffers.capacity()");
  // Reset before it is listed, so the emptiness asserted in `allocate` holds.
  buffer->reset();
  mBuffers.push_back(buffer);
}

uint32_t PCAPBufferPool::available() {
  std::lock_guard<SpinFlag> guard(mFlag);
  return static_cast<uint32_t>(mBuffers.size());
}

}  // namespace Calverin
