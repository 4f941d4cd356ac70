#pragma once

#include <Calverin/BasicSnapshot.h>
#include <Calverin/IncrementalChecksums.h>
#include <Calverin/SizeModifier.h>
#include <Calverin/TxPacket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace Calverin {

struct FieldModifier;
class TxLock;

// One frame template of a stream: its bytes, the features that change them
// per frame (size and field modifiers, time and sequence tags) and the
// counts of its frames per window. Changed by its controller while the
// stream is idle, used by the transmit thread while it runs.
class StreamPacket {
 public:
  enum Feature : uint8_t { TimeTag = 0x01, SequenceTag = 0x02, SizeModified = 0x04, FieldModified = 0x08 };
  enum LengthCorrection : uint8_t { Layer3Length = 0x01, Layer4Length = 0x02 };
  static constexpr unsigned kHistogramSize = 8192;

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void onSnapshotCreated(TxLock& lock, const BasicSnapshot& window) = 0;
    // How many of the newest idle windows of one long pause it keeps: older ones
    // are not handed over, which keeps closing them a bounded step.
    virtual size_t getWindowsKept() const { return std::numeric_limits<size_t>::max(); }
  };

  class InvalidSnapshotInterval : public virtual std::exception {
   public:
    explicit InvalidSnapshotInterval(int64_t interval) : mInterval(interval) {}
    const char* what() const noexcept override { return "InvalidSnapshotInterval"; }
    int64_t getInterval() const { return mInterval; }

   private:
    int64_t mInterval;
  };

  StreamPacket();
  ~StreamPacket();

  void setTimeTagOffset(unsigned offset);
  void setSequenceTagOffset(unsigned offset);
  // Replaces the frame's bytes, keeping the room a size modifier needs; the
  // content counts as changed for the checksums.
  void assign(const uint8_t* begin, const uint8_t* end, int vlan);
  void setSizeModifier(std::unique_ptr<SizeModifier> modifier);
  SizeModifier* getSizeModifier() const { return mSizeModifier.get(); }
  uint16_t calculateAverageSize() const;
  void addFieldModifier(FieldModifier& modifier);
  void removeFieldModifier(FieldModifier& modifier);
  const std::vector<FieldModifier*>& getFieldModifiers() const { return mFieldModifiers; }
  // Whether every field modifier can produce its values; false for a random one
  // whose minimum lies above its maximum.
  bool canStart() const;
  void setSnapshotInterval(TxLock& lock, std::chrono::nanoseconds interval,
                           std::chrono::system_clock::time_point now);
  void setListener(Listener* listener) { mListener = listener; }
  int64_t getSnapshotInterval() const { return mSnapshotInterval; }
  int64_t getNextSnapshotTime() const { return mNextSnapshotTime; }
  // Hands every window that ended by now (ns) to the listener and opens the one
  // running at now.
  void closeWindows(TxLock& lock, int64_t now);
  // Empties the running window (its bounds stay) and the size histogram.
  void clearCounters(TxLock& lock);

  void setEnabledLengthCorrections(uint8_t corrections) { mEnabledLengthCorrections = corrections; }
  uint8_t getEnabledLengthCorrections() const { return mEnabledLengthCorrections; }
  void markLengthCorrectionsPending(uint8_t corrections) { mPendingLengthCorrections |= corrections; }
  uint8_t getPendingLengthCorrections() const { return mPendingLengthCorrections; }
  // Writes the frame size into the length fields that are enabled and stale.
  void applyLengthCorrection();

  uint8_t getFeatures() const { return mFeatures; }
  TxPacket& getTxPacket() { return mFrame; }
  const TxPacket& getTxPacket() const { return mFrame; }
  const BasicSnapshot& getWindow() const { return mWindow; }
  const std::vector<uint64_t>& getSizeHistogram() const { return mSizeHistogram; }

  // Before the stream sends, with the frame's checksums correct: decides how frames are
  // built. A frame of fixed size keeps its checksums by adjusting them for the bytes that
  // modifiers and tags change; one that changes size has them computed anew.
  void prepare_to_send();
  bool hasFixedSize() const { return !mSizeModifier; }

  // Transmit-thread steps of one frame at pass time now (nanoseconds).
  void build_frame(int64_t now) {
    if (mIncremental) {
      build_incremental(now);
    } else {
      build_anew(now);
    }
  }
  void count_frames(TxLock& lock, uint64_t frames, int64_t now);

 private:
  uint8_t mFeatures = 0;
  uint8_t mEnabledLengthCorrections = 0;
  std::atomic<uint8_t> mPendingLengthCorrections{0};
  TxPacket mFrame;
  int64_t mNextSnapshotTime = std::numeric_limits<int64_t>::max();
  int64_t mSnapshotInterval = std::numeric_limits<int64_t>::max();
  BasicSnapshot mWindow;
  Listener* mListener = nullptr;
  std::unique_ptr<SizeModifier> mSizeModifier;
  std::vector<FieldModifier*> mFieldModifiers;
  std::vector<uint64_t> mSizeHistogram;
  // The plan of prepare_to_send: regions are the field modifiers in order, then the tags.
  IncrementalChecksums mChecksums;
  bool mIncremental = false;
  int mTimeTagRegion = -1;
  int mSequenceTagRegion = -1;
  bool mTimeTagKept = false;
  bool mSequenceTagKept = false;
  bool mTagsWritten = false;  // the frame was built once since prepare_to_send
  uint64_t mLastTimeTag = 0;
  struct ModifierStep {
    bool runs = false;   // it has a valid offset and length (else it neither writes nor moves on)
    bool alone = false;  // no other modifier or tag writes over its bytes
    uint16_t offset = 0;
    uint16_t length = 0;  // the bytes it writes; 0 when its field starts at the frame's end
    uint64_t last = 0;    // the value written last
  };
  std::vector<ModifierStep> mModifierSteps;

  void build_incremental(int64_t now);
  // The frame with its size chosen and its checksums left to be computed in full.
  void build_anew(int64_t now);
};

}  // namespace Calverin
