/*
 * Writes a classic pcap file from a background thread. The constructor writes and flushes the
 * global header before starting the thread, so records always follow it. `push` stamps each frame
 * with the current time and appends header and bytes to `mProducer` under `mMutex`. `run` swaps
 * that buffer with `mConsumer` and writes outside the lock, so producers wait only for the swap.
 * `stop` sets the flag, wakes the thread and joins it.
 */
#include <Calverin/Engine/PCAPWriter.h>

#include <sys/time.h>

#include <algorithm>
#include <cstring>

namespace Calverin {
namespace {

// The classic pcap file is written in the host's byte order (readers tell it by the magic).
void PutHost32(char* at, uint32_t value) { std::memcpy(at, &value, 4); }
void PutHost16(char* at, uint16_t value) { std::memcpy(at, &value, 2); }

}  // namespace

PCAPWriter::PCAPWriter(const std::string& fileName, uint64_t bufferSize)
    : mFileName(fileName), mFile(fileName, std::ios::binary | std::ios::trunc), mBufferSize(bufferSize) {
  // Both are reserved because the swap in `run` exchanges them, so each keeps the full capacity.
  mProducer.reserve(mBufferSize);
  mConsumer.reserve(mBufferSize);
  char header[24];
  // The global header holds the magic, version 2.4, zone and accuracy 0, snapshot length 65535 and
  // link type 1.
  PutHost32(header, 0xA1B2C3D4);
  PutHost16(header + 4, 2);
  PutHost16(header + 6, 4);
  PutHost32(header + 8, 0);
  PutHost32(header + 12, 0);
  PutHost32(header + 16, 65535);
  PutHost32(header + 20, 1);
  mFile.write(header, sizeof header);
  mFile.flush();
  mThread = std::thread([this] { run(); });
}

PCAPWriter::~PCAPWriter() {
  stop();
  mFile.close();
}

bool PCAPWriter::push(const uint8_t* data, uint32_t length, bool) {
  timeval now;
  gettimeofday(&now, nullptr);
  const uint32_t captured = std::min(length, mSnapshotLength);
  char header[16];
  PutHost32(header, static_cast<uint32_t>(now.tv_sec));
  PutHost32(header + 4, static_cast<uint32_t>(now.tv_usec));
  PutHost32(header + 8, captured);
  PutHost32(header + 12, length);
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // A frame is refused when its full length would push pending bytes past `mBufferSize`, even if
    // it will be cut.
    if (mProducer.size() + length + 16 > mBufferSize) return false;
    wasEmpty = mProducer.empty();
    mProducer.insert(mProducer.end(), header, header + 16);
    mProducer.insert(mProducer.end(), reinterpret_cast<const char*>(data),
                     reinterpret_cast<const char*>(data) + captured);
  }
  // The thread only waits while the buffer is empty, so only the empty-to-filled transition needs
  // a wake-up.
  if (wasEmpty) mWake.notify_one();
  return true;
}

void PCAPWriter::stop() {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mStop = true;
  }
  mWake.notify_one();
  if (mThread.joinable()) mThread.join();
}

void PCAPWriter::run() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mMutex);
    mWake.wait(lock, [this] { return mStop || !mProducer.empty(); });
    const bool last = mStop;  // what is buffered still goes out once
    // After the swap, `mProducer` is empty and producers can refill it while the write runs.
    mProducer.swap(mConsumer);
    lock.unlock();
    mFile.write(mConsumer.data(), static_cast<std::streamsize>(mConsumer.size()));
    mFile.flush();
    mConsumer.clear();
    // On stop, what was swapped out is still written once before the thread ends.
    if (last) return;
  }
}

}  // namespace Calverin
