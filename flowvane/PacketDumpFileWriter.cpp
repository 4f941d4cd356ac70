/*
 * Writes a classic pcap file from a background thread. The constructor writes and flushes the file
 * header, then starts `run`. `push` stamps each frame with the current time and queues the record
 * header and captured bytes in `mProducer` under `mMutex`, within a `mBufferSize` byte limit.
 * `run` swaps the queue out and writes it without holding the lock. `stop` refuses further pushes,
 * wakes the thread and joins it once the queue has been drained.
 */
#include <Calverin/Engine/PacketDumpFileWriter.h>
#include <Calverin/Engine/PcapFormat.h>

#include <sys/time.h>

#include <algorithm>

namespace Calverin {

PacketDumpFileWriter::PacketDumpFileWriter(const std::string& fileName, uint64_t bufferSize)
    : mFile(fileName, std::ios::binary | std::ios::trunc), mBufferSize(bufferSize) {
  uint8_t header[PcapFormat::kFileHeaderSize];
  PcapFormat::WriteFileHeader(header);
  mFile.write(reinterpret_cast<const char*>(header), sizeof header);
  mFile.flush();
  // Started only after the header is on disk, so records always follow it.
  mThread = std::thread([this] { run(); });
}

PacketDumpFileWriter::~PacketDumpFileWriter() {
  stop();
  mFile.close();
}

bool PacketDumpFileWriter::push(const uint8_t* data, uint32_t length) {
  timeval now;
  ::gettimeofday(&now, nullptr);
  const uint32_t captured = std::min(length, mSnapshotLength);
  uint8_t header[PcapFormat::kRecordHeaderSize];
  PcapFormat::WriteRecordHeader(header, static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec),
                                captured, length);
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The full length decides, even when the record will be cut.
    if (mStop || mProducer.size() + length + PcapFormat::kRecordHeaderSize > mBufferSize) return false;
    wasEmpty = mProducer.empty();
    mProducer.insert(mProducer.end(), header, header + sizeof header);
    mProducer.insert(mProducer.end(), data, data + captured);
  }
  // The thread only waits while the queue is empty, so only the empty-to-filled transition needs a
  // wake-up.
  if (wasEmpty) mWake.notify_one();
  return true;
}

void PacketDumpFileWriter::stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStop = true;
  }
  mWake.notify_one();
  if (mThread.joinable()) mThread.join();
}

void PacketDumpFileWriter::run() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mMutex);
    mWake.wait(lock, [this] { return !mProducer.empty() || mStop; });
    // Even after a stop, the loop keeps writing while data remains, so everything accepted reaches
    // the file.
    if (mProducer.empty()) return;  // stopped with nothing left
    mProducer.swap(mConsumer);
    lock.unlock();
    mFile.write(reinterpret_cast<const char*>(mConsumer.data()), static_cast<std::streamsize>(mConsumer.size()));
    // Flushed per batch, so the file size seen by readers covers whole batches.
    mFile.flush();
    mConsumer.clear();
  }
}

}  // namespace Calverin
