/*
 * Stores a packet dump in `PCAPBuffer`s taken from a shared pool. `add_packet` appends to the
 * newest buffer, taking another when the record doesn't fit. `consume_data` and `available` work
 * on the oldest buffer only, so data comes out in arrival order, one buffer per call.
 */
#include <Calverin/Engine/PacketDumpBackend_MemoryStorage.h>

#include <Calverin/Engine/PcapFormat.h>
#include <Calverin/Logging/LogHelper.h>

#include <chrono>

namespace Calverin {

PacketDumpBackend_MemoryStorage::PacketDumpBackend_MemoryStorage(const PacketDumpConfig& config)
    : mPool(*config.mPool), mSnapshotLength(config.mSnapshotLength) {}

bool PacketDumpBackend_MemoryStorage::add_packet(const uint8_t* data, uint32_t length) {
  const uint64_t needed = static_cast<uint64_t>(length) + PcapFormat::kRecordHeaderSize;
  // An oversized record still takes a fresh buffer, then fails in `PCAPBuffer::add_packet` and is
  // dropped with a warning.
  if (mBuffers.empty() || needed > PCAPBuffer::kSize || !mBuffers.back()->has_room(static_cast<uint32_t>(needed))) {
    PCAPBuffer* buffer = mPool.allocate();
    if (!buffer) return false;
    mBuffers.emplace_back(buffer);
    // The file header goes only into the buffer taken before any frame was offered. A failed first
    // allocation leaves the count at 0, so a later buffer gets it.
    if (mFramesOffered == 0) buffer->add_file_header();
  }
  // Counted before the append, so a record that fails still keeps the header from being written
  // again.
  ++mFramesOffered;
  if (!mBuffers.back()->add_packet(data, length, mSnapshotLength, std::chrono::system_clock::now())) {
    FV_LOG(WARNING) << "PacketDump: we received a buffer that is too small to add our packet. Dropping packet.";
    return false;
  }
  return true;
}

uint32_t PacketDumpBackend_MemoryStorage::consume_data(char* out, uint32_t maxLength) {
  if (mBuffers.empty()) return 0;
  PCAPBuffer& oldest = *mBuffers.front();
  const uint32_t n = oldest.consume(out, maxLength);
  // A buffer read to its end goes back; later frames start a fresh one.
  if (oldest.read_to_end()) mBuffers.pop_front();
  return n;
}

uint64_t PacketDumpBackend_MemoryStorage::available() {
  // A call reads from the oldest buffer only.
  return mBuffers.empty() ? 0 : mBuffers.front()->unread();
}

}  // namespace Calverin
