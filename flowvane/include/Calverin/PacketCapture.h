#pragma once

#include <Calverin/CapturedFrame.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

struct RxPacket;

// The frames a trigger captures, as records in "Capture_<n>.out" of the
// capture directory: receive time (u64 ns), 4 zero bytes, length (u32), all
// little-endian, then the frame. The file goes with the capture. Serialised
// by its trigger's lock.
class PacketCapture {
 public:
  static constexpr int32_t kStateStopped = 2;
  static constexpr int32_t kStateCapturing = 3;

  struct Status {
    uint64_t mFrames = 0;
    uint64_t mBytes = 0;
    int64_t mElapsed = 0;  // ns
    int32_t mState = 0;
  };

  // A name in the capture directory; without a directory the name is empty
  // and the capture refuses to start.
  PacketCapture();
  explicit PacketCapture(const std::string& fileName);
  ~PacketCapture();
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;

  // "<capture directory>/Capture_<n>.out" with a process-wide n from 0 on;
  // empty when KQDATACAPTUREPATH is not set.
  static std::string GenerateCaptureFileName();

  // Truncates the file and counts from 0; nothing while capturing. Throws
  // std::runtime_error when there is no capture directory.
  void start();
  void stop();
  // Truncates the file and zeroes the counts (also while capturing).
  void clear();
  // Writes the frame when capturing; flush once per group.
  void add_packet(const RxPacket& packet, bool flush);

  std::chrono::nanoseconds getElapsedTime() const;
  Status getStatus();
  std::vector<CapturedFrame> getFrames(uint64_t first, uint64_t count);
  const std::string& getFileName() const { return mFileName; }
  bool isCapturing() const { return mCapturing; }

 private:
  void require_directory() const;

  bool mCapturing = false;
  std::string mFileName;
  std::unique_ptr<std::ofstream> mStream;
  uint64_t mFrames = 0;
  uint64_t mBytes = 0;
  int64_t mElapsed = 0;
  int32_t mState = 0;
  std::chrono::system_clock::time_point mStartTime{};
  std::chrono::system_clock::time_point mStopTime{};
};

}  // namespace Calverin
