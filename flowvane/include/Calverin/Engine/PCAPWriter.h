#pragma once

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Calverin {

// Writes a pcap file (microsecond time stamps, Ethernet) from any thread without
// touching the disk there: records go into a bounded in-memory buffer that a writer
// thread of its own swaps out and writes. A record that does not fit is dropped.
class PCAPWriter {
 public:
  static constexpr uint64_t kDefaultBufferSize = 1073741824;  // 1 GiB

  PCAPWriter(const std::string& fileName, uint64_t bufferSize);
  ~PCAPWriter();
  PCAPWriter(const PCAPWriter&) = delete;
  PCAPWriter& operator=(const PCAPWriter&) = delete;

  // Any thread. False when the record was dropped for a full buffer. The third
  // argument marks the last frame of a burst; it changes nothing here.
  bool push(const uint8_t* data, uint32_t length, bool lastOfBurst = false);
  // Writes what is still buffered, then ends the writer thread; later pushes are
  // kept in memory only.
  void stop();

  void setSnapshotLength(uint32_t length) { mSnapshotLength = length; }
  uint32_t getSnapshotLength() const { return mSnapshotLength; }
  const std::string& getFileName() const { return mFileName; }

 private:
  void run();

  std::string mFileName;
  std::ofstream mFile;
  bool mStop = false;
  uint64_t mBufferSize;
  uint32_t mSnapshotLength = 65535;
  std::vector<char> mProducer;
  std::vector<char> mConsumer;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::thread mThread;
};

}  // namespace Calverin
