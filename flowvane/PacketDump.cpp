#include <Calverin/HostFacts.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PacketDump.h>
#include <Calverin/Engine/PcapFormat.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace Calverin {

std::unique_ptr<PacketDumpBackend> PacketDumpBackend::Create(const PacketDumpConfig& config) {
  if (config.mPool) return std::make_unique<PacketDumpBackend_MemoryStorage>(config);
  return std::make_unique<PacketDumpBackend_FileStorage>(config);
}

namespace {

const std::string& RequireCaptureDirectory(const std::string& fileName) {
  // Without a directory the controller's file name points into "/".
  if (GetCapturePath().empty()) {
    throw std::runtime_error("Cannot start the packet dump " + fileName +
                             ": no capture directory is set (environment variable KQDATACAPTUREPATH)");
  }
  return fileName;
}

}  // namespace

PacketDumpBackend_FileStorage::PacketDumpBackend_FileStorage(const PacketDumpConfig& config)
    : mFileName(RequireCaptureDirectory(config.mFileName)),
      mWriter(std::make_unique<PacketDumpFileWriter>(mFileName)) {
  mWriter->setSnapshotLength(config.mSnapshotLength);
}

PacketDumpBackend_FileStorage::~PacketDumpBackend_FileStorage() {
  mWriter.reset();
  std::remove(mFileName.c_str());
}

bool PacketDumpBackend_FileStorage::add_packet(const uint8_t* data, uint32_t length) {
  return mWriter->push(data, length);
}

uint32_t PacketDumpBackend_FileStorage::consume_data(char* out, uint32_t maxLength) {
  std::ifstream in(mFileName, std::ios::binary);
  // The writer thread may not have made the file yet: nothing to hand out.
  if (!in) return 0;
  if (!in.seekg(static_cast<std::streamoff>(mReadOffset))) throw std::runtime_error("Failed to read pcap file");
  in.read(out, maxLength);
  const uint32_t n = static_cast<uint32_t>(in.gcount());
  mReadOffset += n;
  return n;
}

uint64_t PacketDumpBackend_FileStorage::available() {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(mFileName, error);
  if (error || size <= mReadOffset) return 0;
  return size - mReadOffset;
}

PacketDumpBackend_MemoryStorage::PacketDumpBackend_MemoryStorage(const PacketDumpConfig& config)
    : mPool(*config.mPool), mSnapshotLength(config.mSnapshotLength) {}

bool PacketDumpBackend_MemoryStorage::add_packet(const uint8_t* data, uint32_t length) {
  const uint64_t needed = static_cast<uint64_t>(length) + PcapFormat::kRecordHeaderSize;
  if (mBuffers.empty() || needed > PCAPBuffer::kSize || !mBuffers.back()->has_room(static_cast<uint32_t>(needed))) {
    PCAPBuffer* buffer = mPool.allocate();
    if (!buffer) return false;
    mBuffers.emplace_back(buffer);
    if (mFramesOffered == 0) buffer->add_file_header();
  }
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

PacketDump::PacketDump(const PacketDumpConfig& config) {
  std::unique_ptr<Filter> filter;
  if (!config.mFilter.empty()) filter = Filter::Create(config.mFilter);
  mBackend = PacketDumpBackend::Create(config);
  mFilter = std::move(filter);
}

void PacketDump::offer(const uint8_t* data, uint32_t length, const PacketInfo& info) {
  if (mFilter && !mFilter->match(data, length, info)) return;
  std::lock_guard<SpinFlag> guard(mFlag);
  if (mBackend->add_packet(data, length)) {
    ++mStored;
  } else {
    ++mDropped;
  }
}

std::string PacketDump::consume_data(uint32_t maxLength) {
  // Sized by what the storage holds, not by what a client asks for, and allocated
  // outside the flag that the packet threads wait on. Only this reader lowers what
  // the storage holds, so the size stays valid until the copy below.
  uint64_t held = 0;
  {
    std::lock_guard<SpinFlag> guard(mFlag);
    held = mBackend->available();
  }
  const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(maxLength, held));
  std::string result(size, '\0');
  std::lock_guard<SpinFlag> guard(mFlag);
  // Also when size is 0: a storage may drop a spent buffer then.
  const uint32_t consumed = mBackend->consume_data(&result[0], size);
  assert(consumed <= result.size() && "num_bytes_consumed <= result.size()");
  result.resize(consumed);
  return result;
}

uint64_t PacketDump::getStored() {
  std::lock_guard<SpinFlag> guard(mFlag);
  return mStored;
}

uint64_t PacketDump::getDropped() {
  std::lock_guard<SpinFlag> guard(mFlag);
  return mDropped;
}

}  // namespace Calverin
