#pragma once

#include <Calverin/Engine/CaptureFileWriter.h>
#include <Calverin/Engine/CapturedFrame.h>
#include <Calverin/Engine/RxPacket.h>
#include <Calverin/Engine/RxPacketGroup.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

// The frames a trigger captures, as records in "Capture_<n>.out" of the
// capture directory: receive time (u64 ns), 4 zero bytes, length (u32), all
// little-endian, then the frame. The file goes with the capture. Serialised
// by its trigger's lock. The receive thread only copies frames into memory;
// a writer thread of the capture's own writes the file, and the status and
// the reads first wait for what is still on its way.
class PacketCapture {
 public:
  // A chunk goes to the writer at the end of the first group received this long after
  // its first frame, so that a trickle of frames reaches the file before the chunk
  // fills. When no more frames come, the next status, read or stop writes them.
  static constexpr int64_t kChunkAge = 100000000;  // ns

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
  explicit PacketCapture(const std::string& fileName,
                         CaptureFileWriter::Limits limits = CaptureFileWriter::Limits());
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
  // Copies the frame when capturing; `last` marks the end of a group, where a chunk
  // that has waited long enough goes to the writer. A frame that finds no room is
  // not captured and not counted. Counted only once the file has taken it: reads
  // must find every counted frame.
  void add_packet(const RxPacket& packet, bool last) {
    if (!mCapturing) return;
    mWriter->add(packet.mReceiveTime, packet.mData, packet.mLength);
    if (last) mWriter->hand_over_if_older(packet.mReceiveTime, kChunkAge);
  }

  // Copies every frame of the group when capturing, as add_packet does with the last one
  // marked.
  void add_group(const RxPacketGroup& group) {
    if (!mCapturing || group.empty()) return;
    mWriter->add(group.begin(), group.end(), group.getBytes());
    mWriter->hand_over_if_older((group.end() - 1)->mReceiveTime, kChunkAge);
  }

  std::chrono::nanoseconds getElapsedTime() const;
  Status getStatus();
  std::vector<CapturedFrame> getFrames(uint64_t first, uint64_t count);
  const std::string& getFileName() const { return mFileName; }
  bool isCapturing() const { return mCapturing; }
  // Frames not captured for want of room since the last clear.
  uint64_t getRefusedFrames() const { return mWriter ? mWriter->getRefused() : 0; }

 private:
  void require_directory() const;
  // Waits for the writer, then takes its counts.
  void sync();

  bool mCapturing = false;
  std::string mFileName;
  CaptureFileWriter::Limits mLimits;
  std::unique_ptr<CaptureFileWriter> mWriter;  // from the first start on
  uint64_t mFrames = 0;
  uint64_t mBytes = 0;
  int64_t mElapsed = 0;
  int32_t mState = 0;
  std::chrono::system_clock::time_point mStartTime{};
  std::chrono::system_clock::time_point mStopTime{};
};

}  // namespace Calverin
