#pragma once

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Calverin {

// The pcap file of a file-backed packet dump: producers append records to a
// bounded buffer that a writer thread of its own swaps out and writes. Unlike
// the debug capture's writer it tells a producer when a record was dropped
// for a full buffer, and it writes everything accepted before it stops, so
// that the dump's stored count matches the file.
class PacketDumpFileWriter {
 public:
  static constexpr uint64_t kBufferSize = 1073741824;  // 1 GiB

  PacketDumpFileWriter(const std::string& fileName, uint64_t bufferSize = kBufferSize);
  ~PacketDumpFileWriter();
  PacketDumpFileWriter(const PacketDumpFileWriter&) = delete;
  PacketDumpFileWriter& operator=(const PacketDumpFileWriter&) = delete;

  void setSnapshotLength(uint32_t length) { mSnapshotLength = length; }
  // Any thread. False when the record was dropped for a full buffer.
  bool push(const uint8_t* data, uint32_t length);
  // Writes what is buffered, then ends the writer thread; later pushes are refused.
  void stop();

 private:
  void run();

  std::ofstream mFile;
  bool mStop = false;
  uint64_t mBufferSize;
  uint32_t mSnapshotLength = 65535;
  std::vector<uint8_t> mProducer;  // grows on demand up to the buffer size
  std::vector<uint8_t> mConsumer;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::thread mThread;
};

}  // namespace Calverin
