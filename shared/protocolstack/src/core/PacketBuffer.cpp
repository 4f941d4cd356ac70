/*
 * Keeps a packet's bytes at the end of a growable store so that headers can be prepended: the
 * payload ends at the store's end, prepend moves its start back and grows the store at the front
 * when headroom runs out, and the last release deletes the buffer.
 */
#include <Calverin/Stack/PacketBuffer.h>
#include <Calverin/Stack/PacketBufferFactory.h>
#include <Calverin/Stack/PacketBufferFactory_Default.h>
#include <Calverin/Stack/PacketBuffer_Default.h>

#include <cstring>

namespace Calverin {
namespace Stack {

namespace {
// Constant-initialised, so every thread's default is valid before main runs.
PacketBufferFactory_Default gHeapFactory;
}  // namespace

// Each thread's default factory starts as the heap factory; being a per-thread pointer, it can be
// swapped for one thread without touching the others.
thread_local PacketBufferFactory* PacketBufferFactory::sDefaultPacketFactory = &gHeapFactory;

PacketBuffer* PacketBufferFactory_Default::do_create() { return new PacketBuffer_Default; }

PacketBuffer* PacketBuffer::Create() { return PacketBufferFactory::Create(); }

PacketBuffer::~PacketBuffer() = default;

void PacketBuffer::prepare_for_reuse() {}

std::uint8_t* PacketBuffer::prepend(std::size_t n) {
  // With 20 bytes of payload in a 64-byte store, prepending 8 needs 28 and only moves the start
  // back; in a 24-byte store it first grows by 4.
  const std::size_t needed = size() + n;
  const std::size_t capacity = static_cast<std::size_t>(mStorageEnd - mStorageBegin);
  // The payload ends at the storage end, so what is left over is exactly the headroom.
  if (needed > capacity) grow(needed - capacity);
  mPayloadBegin -= n;
  return mPayloadBegin;
}

void PacketBuffer::push_front(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t* at = prepend(length);
  if (length) std::memcpy(at, bytes, length);
}

void PacketBuffer::resize(std::size_t newSize) {
  const std::size_t current = size();
  if (current > newSize) {
    // Shrinking drops bytes from the front; growing adds bytes at the front, which are not cleared
    // here.
    mPayloadBegin += current - newSize;
  } else if (current < newSize) {
    prepend(newSize - current);
  }
}

PacketBuffer_Default::PacketBuffer_Default() { mStorage.reserve(128); }

void PacketBuffer_Default::release() {
  if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void PacketBuffer_Default::grow(std::size_t n) {
  if (mStorageBegin == mStorageEnd) {
    mStorage.assign(n, 0);
    mStorageBegin = mStorage.data();
    mStorageEnd = mStorageBegin + mStorage.size();
    mPayloadBegin = mPayloadEnd = mStorageEnd;
    return;
  }
  // Measured from the end, because inserting at the front may reallocate and shifts every byte by
  // n.
  const std::size_t payloadOffset = static_cast<std::size_t>(mStorageEnd - mPayloadBegin);
  mStorage.insert(mStorage.begin(), n, 0);
  mStorageBegin = mStorage.data();
  mStorageEnd = mStorageBegin + mStorage.size();
  mPayloadEnd = mStorageEnd;
  mPayloadBegin = mStorageEnd - payloadOffset;
}

}  // namespace Stack
}  // namespace Calverin
