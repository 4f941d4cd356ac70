#pragma once

#include <Calverin/Communication/FrameResults.h>
#include <Calverin/Controllers/Controller.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Calverin {

class Stream;
class StreamController;
class StreamPacket;

// One frame template of a stream as clients see it: its bytes, length and checksum
// corrections, time and sequence tags, an optional size modifier, and the counters,
// history and size distribution of the frames sent from it. A child of its stream;
// field modifiers are its children. Runs on the RPC thread; what the transmit thread
// shares (template, windows, histogram) is touched under the port's TxLock.
class FrameController : public Controller<FrameController> {
 public:
  // Adds an empty template to the parent's stream; refused while the stream runs.
  static FrameController& Create(StreamController& parent);

  // Use Create; public for the parent's createChild.
  explicit FrameController(StreamController& parent);
  ~FrameController() override;

  Stream& getStream();
  StreamPacket& getStreamPacket();

  // Refused while the stream runs (Stream::ConfigAttemptedDuringRun), except the tag
  // positions, the counters and the snapshot settings.
  void setBytes(const std::vector<std::uint8_t>& bytes);
  void setLayer3LengthCorrectionEnabled(bool enabled);
  bool isLayer3LengthCorrectionEnabled() const;
  void setLayer3ChecksumCorrectionEnabled(bool enabled);
  bool isLayer3ChecksumCorrectionEnabled() const;
  void setLayer4LengthCorrectionEnabled(bool enabled);
  bool isLayer4LengthCorrectionEnabled() const;
  void setLayer4ChecksumCorrectionEnabled(bool enabled);
  bool isLayer4ChecksumCorrectionEnabled() const;

  // Tag positions count back from the frame end to the tag's first byte.
  void setTimeTagEnabled(bool enabled);
  void setSequenceTagEnabled(bool enabled);
  void setTimeTagOffset(int position);
  void setSequenceTagOffset(int position);
  void setAutomaticTimeTagOffset();
  void setAutomaticSequenceTagOffset();
  // The position the tag has, or would have when enabled.
  int getTimeTagOffset() const;
  int getSequenceTagOffset() const;

  void setGrowingSizeModifier(std::uint32_t minimum, std::uint32_t maximum, std::uint32_t step,
                              std::uint32_t repetitions);
  void setRandomSizeModifier(std::uint32_t minimum, std::uint32_t maximum);

  std::int64_t getSnapshotInterval() const;
  void setSnapshotInterval(std::chrono::nanoseconds interval);
  std::uint32_t getSnapshotBufferLength() const;
  void setSnapshotBufferLength(long length);
  void clearCounters();
  Communication::Frame::Result getCurrentCounters();
  // Hands out each closed window once, then the running one.
  Communication::Frame::History getHistoryCounters();
  Communication::Frame::FrameSizeModifierResult getSizeDistributionResult();

  // Stops the stream and takes the template out of it.
  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
