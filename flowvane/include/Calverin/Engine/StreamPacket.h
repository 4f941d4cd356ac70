#pragma once

#include <Calverin/Engine/BasicSnapshot.h>
#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Engine/IncrementalChecksums.h>
#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/SizeModifier.h>
#include <Calverin/Engine/TxPacket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace Calverin {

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
    if (mBuild == Build::Steady) {
      build_steady(now);
    } else if (mBuild == Build::Incremental) {
      build_incremental(now);
    } else {
      build_anew(now);
    }
  }
  // Frames built in place, in a back end's own buffers. The key names the frame as
  // prepare_to_send planned it: a buffer that holds the key's frame, as the template or any
  // frame built since left it, differs from the next frame only in the bytes that every
  // frame of a run writes.
  uint64_t getFrameKey() const { return mFrameKey; }
  // Whether the next run may be built so: steady frames of at most one field modifier.
  bool buildsInPlace() const { return mBuild == Build::Steady && mModifierSteps.size() <= 1; }
  // Builds `frames` frames at pass time now, frame i in buffers[i]; each buffer holds the
  // frame of the key. The template is left holding the last of them.
  void build_in_place(int64_t now, uint8_t* const* buffers, unsigned frames);
  // build_in_place into buffers of the packet's own, for a back end that takes a whole run
  // in one call: answers them, frame i in the i-th, valid until the next run.
  static constexpr unsigned kRunBuffers = 8;
  const uint8_t* const* build_in_own_buffers(int64_t now, unsigned frames);
  // Builds `frames` frames at pass time now (the frames of one run), handing each to
  // send(TxPacket&) as soon as it is built.
  template <typename Send>
  void build_run(int64_t now, uint64_t frames, Send&& send);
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
  // How the next frame is built: its size or checksums anew; by adjusting its checksums for
  // what changes; or, once the frame was built so and every changing region is its own (no
  // other writes over it) and the tags are kept, from the values written last alone.
  enum class Build : uint8_t { Anew, Incremental, Steady };
  Build mBuild = Build::Anew;
  bool mSteadyPlan = false;  // the plan allows Steady once the frame was built
  uint64_t mFrameKey = 0;
  uint8_t mChangedChecksums = 0;  // the checksums some changing region counts in
  // A second buffer of the frame for steady runs; valid while it differs from the frame only
  // in the bytes that every steady frame writes.
  TxPacket mShadow;
  bool mShadowValid = false;
  // The buffers of build_in_own_buffers, each holding the frame of mRunBuffersKey (0: none
  // yet) as some run left it.
  std::vector<uint8_t> mRunBytes;
  uint8_t* mRunBuffers[kRunBuffers] = {};
  uint64_t mRunBuffersKey = 0;
  int mTimeTagRegion = -1;
  int mSequenceTagRegion = -1;
  bool mTimeTagKept = false;
  bool mSequenceTagKept = false;
  bool mTagsWritten = false;  // the frame was built once since prepare_to_send
  uint64_t mLastTimeTag = 0;
  struct ModifierStep {
    FieldModifier* modifier = nullptr;
    uint16_t region = 0;  // its index among the checksum plan's regions
    bool alone = false;   // no other modifier or tag writes over its bytes
    uint16_t offset = 0;
    uint16_t length = 0;  // the bytes it writes; 0 when its field starts at the frame's end
    uint64_t last = 0;    // the value written last
    uint16_t lastSum = 0;  // its ones' complement sum (valid for a step alone)
    IncrementalChecksums::Route route;  // the checksum plan's route of its region
  };
  std::vector<ModifierStep> mModifierSteps;

  void build_incremental(int64_t now);
  // Inline: the transmit thread builds every frame of a run so.
  void build_steady(int64_t now);
  // The time tag of pass time now, its checksums adjusted at once, for the steady frames.
  void write_steady_time_tag(int64_t now);
  // The changes of one steady frame but the time tag's; `sequenceTag` is null without one.
  template <typename Steps>
  void build_steady_frame(Steps& steps, uint8_t* sequenceTag, uint64_t sequence);
  template <typename Send>
  void build_steady_run(int64_t now, uint64_t frames, Send& send);
  // The frame with its size chosen and its checksums left to be computed in full.
  void build_anew(int64_t now);
};

// build_incremental for a frame built before whose changing regions are each its own: a
// field's change follows from its value and the one written last, a kept sequence tag
// changes no checksum, a kept time tag only when the pass time moves on.
inline void StreamPacket::build_steady(int64_t now) {
  write_steady_time_tag(now);
  uint8_t* sequenceTag =
      mSequenceTagRegion >= 0 ? mFrame.getData() + mFrame.getSize() - mFrame.getSequenceTagOffset() : nullptr;
  build_steady_frame(mModifierSteps, sequenceTag, sequenceTag ? mFrame.takeSequenceNumber() : 0);
}

inline void StreamPacket::write_steady_time_tag(int64_t now) {
  if (mTimeTagRegion < 0) return;
  const uint64_t tag = static_cast<uint64_t>(now / 10);
  if (tag == mLastTimeTag) return;
  uint8_t* data = mFrame.getData();
  const unsigned region = static_cast<unsigned>(mTimeTagRegion);
  const IncrementalChecksums::Route& route = mChecksums.route(region);
  const uint16_t before = mChecksums.before(data, region);
  PacketTagFormat::WriteTimeTag(data + mFrame.getSize() - mFrame.getTimeTagOffset(), tag);
  mLastTimeTag = tag;
  if (route.targets != 0) {
    IncrementalChecksums::Stored stored;
    mChecksums.load(data, route, stored);
    const uint8_t dirty = mChecksums.adjust(stored, data, route, before, mChecksums.before(data, region));
    if (dirty) {
      // The frames after this one adjust the checksums the frame holds: they must be right now.
      mFrame.markDirty(dirty);
      mFrame.emulateOffloadFeatures();
    }
  }
  if (mShadowValid) {
    uint8_t* shadow = mShadow.getData();
    const size_t at = mFrame.getSize() - mFrame.getTimeTagOffset();
    std::memcpy(shadow + at, data + at, PacketTagFormat::kTagLength);
    mChecksums.copyFields(data, shadow, route.targets);
  }
}

template <typename Steps>
inline void StreamPacket::build_steady_frame(Steps& steps, uint8_t* sequenceTag, uint64_t sequence) {
  uint8_t* data = mFrame.getData();
  IncrementalChecksums::Difference difference;
  for (ModifierStep& step : steps) {
    const uint64_t value = static_cast<uint64_t>(step.modifier->getNext());
    FieldModifier::Write(data + step.offset, step.length, value);
    const uint16_t sum = IncrementalChecksums::SumOfValue(value, step.length);
    IncrementalChecksums::Add(step.route, step.lastSum, sum, difference);
    step.lastSum = sum;
    step.last = value;
  }
  if (sequenceTag) PacketTagFormat::WriteSequenceTag(sequenceTag, sequence);
  if (difference.touched) {
    uint8_t dirty = 0;
    mChecksums.apply(data, dirty, difference);
    if (dirty) mFrame.markDirty(dirty);
  }
}

template <typename Send>
inline void StreamPacket::build_run(int64_t now, uint64_t frames, Send&& send) {
  for (; frames != 0 && mBuild != Build::Steady; --frames) {
    build_frame(now);
    send(mFrame);
  }
  if (frames != 0) build_steady_run(now, frames, send);
}

// The steady frames of one run. A single field modifier (the usual case) works on a copy
// of itself and its step, which stay in registers across the sends; both are given back
// after the run.
template <typename Send>
inline void StreamPacket::build_steady_run(int64_t now, uint64_t frames, Send& send) {
  write_steady_time_tag(now);
  uint8_t* sequenceTag =
      mSequenceTagRegion >= 0 ? mFrame.getData() + mFrame.getSize() - mFrame.getSequenceTagOffset() : nullptr;
  const uint64_t firstSequence = mFrame.getSequenceCounter();
  if (mModifierSteps.size() == 1) {
    ModifierStep& kept = mModifierSteps.front();
    FieldModifier modifier = *kept.modifier;
    const unsigned offset = kept.offset;
    const unsigned length = kept.length;
    const IncrementalChecksums::Route route = kept.route;
    const size_t sequenceAt = sequenceTag ? static_cast<size_t>(sequenceTag - mFrame.getData()) : 0;
    uint64_t value = kept.last;
    uint16_t lastSum = kept.lastSum;
    IncrementalChecksums::Stored stored;
    mChecksums.load(mFrame.getData(), route, stored);
    const IncrementalChecksums::RunChecksums checksums = mChecksums.run(stored, route, lastSum);
    const IncrementalChecksums::ValueSummer summer(length);
    const auto build = [&](TxPacket& buffer, uint64_t sequence) {
      uint8_t* data = buffer.getData();
      value = static_cast<uint64_t>(modifier.getNext());
      FieldModifier::Write(data + offset, length, value);
      if (sequenceTag) PacketTagFormat::WriteSequenceTag(data + sequenceAt, sequence);
      lastSum = summer(value);
      const uint8_t dirty = IncrementalChecksums::WriteRun(checksums, data, lastSum);
      if (dirty) {  // summed in full over the frame as it now stands
        buffer.markDirty(dirty);
        buffer.emulateOffloadFeatures();
      }
    };
    // Frame j is built in buffer j % 2 and handed over after frame j + 1 is built, so that
    // the back end's copy never reads bytes written a moment before (such a read waits for
    // the writes to reach the cache). Every byte that changes is written in every frame;
    // the time tag goes into both buffers.
    if (!mShadowValid) {
      mShadow.copyFrom(mFrame);
      mShadowValid = true;
    }
    TxPacket* const buffers[2] = {&mShadow, &mFrame};
    build(*buffers[0], firstSequence);
    for (uint64_t i = 1; i < frames; ++i) {
      build(*buffers[i & 1], firstSequence + i);
      send(*buffers[(i - 1) & 1]);
    }
    send(*buffers[(frames - 1) & 1]);
    if (((frames - 1) & 1) == 0) mFrame.swapBytes(mShadow);  // the template holds the last frame
    kept.modifier->mCurrent = modifier.mCurrent;
    kept.last = value;
    kept.lastSum = lastSum;
  } else {
    for (uint64_t i = 0; i < frames; ++i) {
      build_steady_frame(mModifierSteps, sequenceTag, firstSequence + i);
      send(mFrame);
    }
  }
  if (sequenceTag) mFrame.skipSequenceNumbers(frames);
}

}  // namespace Calverin
