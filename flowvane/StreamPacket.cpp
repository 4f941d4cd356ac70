#include <Calverin/Engine/StreamPacket.h>

#include <Calverin/Engine/EraseListed.h>
#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Engine/PacketSupport.h>
#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/SnapshotWindows.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Time/Nanoseconds.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

namespace Calverin {
namespace {

using PacketTagFormat::kTagLength;

// A tag at `offset` from the end must lie wholly inside the frame; one that
// would not (a small frame of a size modifier) is left out of that frame.
bool TagFits(unsigned offset, unsigned size) { return offset >= kTagLength && offset <= size; }

// Unique over the process, so that no buffer kept for one plan passes for another's.
std::atomic<uint64_t> gNextFrameKey{1};

int64_t FirstMultipleAfter(int64_t now, int64_t interval) {
  return now - now % interval + interval;
}

// The sequence tags of a run of `count` counters from `first` on. While the counter's low
// word does not wrap within the run (all runs but about one in 8192), each tag's check word
// follows from the first counter's word sum and the tag's place in the run.
class SequenceTagRun {
 public:
  SequenceTagRun(uint64_t first, unsigned count)
      : mFirst(first),
        mSum(PacketTagFormat::SequenceWordSum(first)),
        mCarryFree((first & 0xFFFF) + count <= 0x10000) {}
  void write(uint8_t* tag, unsigned i) const {
    if (mCarryFree) {
      PacketTagFormat::WriteSequenceTagOfSum(tag, mFirst + i, mSum + i);
    } else {
      PacketTagFormat::WriteSequenceTag(tag, mFirst + i);
    }
  }

 private:
  uint64_t mFirst;
  uint32_t mSum;
  bool mCarryFree;
};

}  // namespace

StreamPacket::StreamPacket() : mSizeHistogram(kHistogramSize, 0) {}

StreamPacket::~StreamPacket() = default;

void StreamPacket::setTimeTagOffset(unsigned offset) {
  mFrame.setTimeTagOffset(offset);
  mFeatures = offset != 0 ? (mFeatures | TimeTag) : (mFeatures & ~TimeTag);
}

void StreamPacket::setSequenceTagOffset(unsigned offset) {
  mFrame.setSequenceTagOffset(offset);
  mFeatures = offset != 0 ? (mFeatures | SequenceTag) : (mFeatures & ~SequenceTag);
}

void StreamPacket::assign(const uint8_t* begin, const uint8_t* end, int vlan) {
  mFrame.assign(begin, end, vlan);
  if (mSizeModifier) mFrame.setMaxSize(mSizeModifier->getMaxSize());
  mFrame.markDirty(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
}

void StreamPacket::setSizeModifier(std::unique_ptr<SizeModifier> modifier) {
  assert(modifier && modifier != mSizeModifier);
  mFrame.setMaxSize(modifier->getMaxSize());
  mSizeModifier = std::move(modifier);
  mFeatures |= SizeModified;
}

uint16_t StreamPacket::calculateAverageSize() const {
  return mSizeModifier ? mSizeModifier->getAverageSize() : mFrame.getSize();
}

void StreamPacket::addFieldModifier(FieldModifier& modifier) {
  mFieldModifiers.push_back(&modifier);
  mFeatures |= FieldModified;
}

void StreamPacket::removeFieldModifier(FieldModifier& modifier) {
  EraseListed(mFieldModifiers, &modifier);
  if (mFieldModifiers.empty()) mFeatures &= ~FieldModified;
  // A running stream may lose a modifier: its frames then follow a plan without it.
  if (mBuild != Build::Anew) prepare_to_send();
}

bool StreamPacket::canStart() const {
  return std::all_of(mFieldModifiers.begin(), mFieldModifiers.end(),
                     [](const FieldModifier* modifier) { return modifier->canRun(); });
}

void StreamPacket::setSnapshotInterval(TxLock&, std::chrono::nanoseconds interval,
                                       std::chrono::system_clock::time_point now) {
  if (interval.count() <= 0) throw InvalidSnapshotInterval(interval.count());
  mSnapshotInterval = interval.count();
  mNextSnapshotTime = FirstMultipleAfter(NanosSinceEpoch(now), mSnapshotInterval);
  mWindow.clearCounters();
  mWindow.mTimestamp = mNextSnapshotTime - mSnapshotInterval;
}

void StreamPacket::applyLengthCorrection() {
  const uint8_t corrections = mEnabledLengthCorrections & mPendingLengthCorrections;
  const PacketInfo& info = mFrame.getPacketInfo();
  uint8_t* data = mFrame.getData();
  const unsigned size = mFrame.getSize();
  // A size modifier may choose sizes that cut a header short; such frames
  // keep their length fields rather than get a wrapped-around length.
  if ((corrections & Layer4Length) && info.isUDP() && size >= info.mL4Offset + 8u) {
    UDPSupport::update_length(data + info.mL4Offset, size - info.mL4Offset);
    mFrame.markDirty(OffloadFlags_L4Checksum);
  }
  if (corrections & Layer3Length) {
    if (info.isIPv4() && size >= info.mL3Offset + 20u) {
      IPv4Support::update_length(data + info.mL3Offset, size - info.mL3Offset);
      mFrame.markDirty(OffloadFlags_IPv4Checksum);
    } else if (info.isIPv6() && size >= info.mL3Offset + 40u) {
      IPv6Support::update_length(data + info.mL3Offset, size - info.mL3Offset);
    }
  }
  if (info.isPPPoE()) {
    const unsigned start = 14 + 4u * info.mVLANCount;
    if (size >= start + 6) PPPoESupport::update_length(data + start, size - start - 6);
  }
  mPendingLengthCorrections = 0;
}

void StreamPacket::prepare_to_send() {
  mBuild = Build::Anew;
  mSteadyPlan = false;
  mShadowValid = false;
  mTimeTagRegion = mSequenceTagRegion = -1;
  mTimeTagKept = mSequenceTagKept = false;
  mTagsWritten = false;
  mFrameKey = gNextFrameKey.fetch_add(1, std::memory_order_relaxed);
  mChangedChecksums = 0;
  if (mSizeModifier) return;
  const unsigned size = mFrame.getSize();
  std::vector<IncrementalChecksums::Region> regions;
  for (const FieldModifier* modifier : mFieldModifiers) {
    IncrementalChecksums::Region region;
    if (modifier->mOffset <= size && modifier->mLength >= 1 && modifier->mLength <= 8) {
      region.offset = static_cast<uint16_t>(modifier->mOffset);
      region.length = static_cast<uint16_t>(std::min<unsigned>(modifier->mLength, size - modifier->mOffset));
    }
    regions.push_back(region);
  }
  const auto addTag = [&](unsigned offset, int& index) {
    if (offset == 0 || !TagFits(offset, size)) return;
    index = static_cast<int>(regions.size());
    regions.push_back({static_cast<uint16_t>(size - offset), static_cast<uint16_t>(kTagLength)});
  };
  addTag(mFrame.getTimeTagOffset(), mTimeTagRegion);
  addTag(mFrame.getSequenceTagOffset(), mSequenceTagRegion);
  // A tag that nothing else writes over keeps what it was given: a time tag its value for the
  // rest of the pass, a sequence tag a sum that every sequence tag has (its check word makes
  // its words sum to zero), so once written neither changes a checksum again.
  const auto alone = [&](int index) {
    if (index < 0) return false;
    const auto& tag = regions[static_cast<size_t>(index)];
    if (tag.length == 0) return false;
    for (size_t i = 0; i < regions.size(); ++i) {
      const auto& other = regions[i];
      if (static_cast<int>(i) != index && other.length != 0 && other.offset < tag.offset + tag.length &&
          tag.offset < other.offset + other.length)
        return false;
    }
    return true;
  };
  mTimeTagKept = alone(mTimeTagRegion);
  mSequenceTagKept = alone(mSequenceTagRegion);
  // A field that nothing else writes over holds the value written last, so the change of
  // the next one follows from the two values.
  // A modifier without a valid offset and length neither writes nor moves on: it has no step.
  mModifierSteps.clear();
  for (size_t i = 0; i < mFieldModifiers.size(); ++i) {
    FieldModifier& modifier = *mFieldModifiers[i];
    if (!(modifier.mOffset <= size && modifier.mLength >= 1 && modifier.mLength <= 8)) continue;
    ModifierStep step;
    step.modifier = &modifier;
    step.region = static_cast<uint16_t>(i);
    step.offset = regions[i].offset;
    step.length = regions[i].length;
    step.alone = alone(static_cast<int>(i));
    mModifierSteps.push_back(step);
  }
  if (!mChecksums.prepare(mFrame, regions)) return;
  for (ModifierStep& step : mModifierSteps) step.route = mChecksums.route(step.region);
  mChangedChecksums = mChecksums.targets();
  mBuild = Build::Incremental;
  mSteadyPlan = (mTimeTagRegion < 0 || mTimeTagKept) && (mSequenceTagRegion < 0 || mSequenceTagKept) &&
                std::all_of(mModifierSteps.begin(), mModifierSteps.end(),
                            [](const ModifierStep& step) { return step.alone; });
}

void StreamPacket::build_incremental(int64_t now) {
  uint8_t* data = mFrame.getData();
  const unsigned size = mFrame.getSize();
  IncrementalChecksums::Difference difference;
  for (ModifierStep& step : mModifierSteps) {
    const uint64_t value = static_cast<uint64_t>(step.modifier->getNext());
    uint8_t* field = data + step.offset;
    if (step.alone && mTagsWritten) {
      FieldModifier::Write(field, step.length, value);
      const uint16_t sum = IncrementalChecksums::SumOfValue(value, step.length);
      mChecksums.replaced(step.region, step.lastSum, sum, difference);
      step.lastSum = sum;
    } else {
      const uint16_t before = mChecksums.before(data, step.region);
      FieldModifier::Write(field, step.length, value);
      mChecksums.after(data, step.region, before, difference);
      if (step.alone) step.lastSum = IncrementalChecksums::SumOfValue(value, step.length);
    }
    step.last = value;
  }
  if (mTimeTagRegion >= 0) {
    const uint64_t tag = static_cast<uint64_t>(now / 10);
    if (!(mTimeTagKept && mTagsWritten && tag == mLastTimeTag)) {
      const uint16_t before = mChecksums.before(data, mTimeTagRegion);
      PacketTagFormat::WriteTimeTag(data + size - mFrame.getTimeTagOffset(), tag);
      mChecksums.after(data, mTimeTagRegion, before, difference);
      mLastTimeTag = tag;
    }
  }
  if (mSequenceTagRegion >= 0) {
    uint8_t* at = data + size - mFrame.getSequenceTagOffset();
    if (mSequenceTagKept && mTagsWritten) {
      PacketTagFormat::WriteSequenceTag(at, mFrame.takeSequenceNumber());
    } else {
      const uint16_t before = mChecksums.before(data, mSequenceTagRegion);
      PacketTagFormat::WriteSequenceTag(at, mFrame.takeSequenceNumber());
      mChecksums.after(data, mSequenceTagRegion, before, difference);
    }
  }
  mTagsWritten = true;
  if (mSteadyPlan) mBuild = Build::Steady;
  if (difference.touched) {
    uint8_t dirty = 0;
    mChecksums.apply(data, dirty, difference);
    if (dirty) mFrame.markDirty(dirty);
  }
}

// As build_steady_run's two buffers, but every buffer may hold any earlier frame: each frame
// writes all that changes from one frame to the next, the time tag and every checksum that
// a changing region counts in included.
void StreamPacket::build_in_place(int64_t now, uint8_t* const* buffers, unsigned frames) {
  assert(buildsInPlace());
  if (frames == 0) return;
  write_steady_time_tag(now);
  uint8_t* const frame = mFrame.getData();
  const uint16_t size = mFrame.getSize();
  const bool timeTag = mTimeTagRegion >= 0;
  const bool sequenceTag = mSequenceTagRegion >= 0;
  const size_t timeAt = timeTag ? size - mFrame.getTimeTagOffset() : 0;
  const size_t sequenceAt = sequenceTag ? size - mFrame.getSequenceTagOffset() : 0;
  uint8_t timeBytes[kTagLength] = {};
  if (timeTag) std::memcpy(timeBytes, frame + timeAt, kTagLength);
  const uint64_t firstSequence = mFrame.getSequenceCounter();
  const SequenceTagRun sequenceTags(firstSequence, frames);
  IncrementalChecksums::Stored stored;
  mChecksums.load(frame, mChangedChecksums, stored);
  ModifierStep* const kept = mModifierSteps.empty() ? nullptr : &mModifierSteps.front();
  // The modifier and its step as copies in registers, given back after the run.
  FieldModifier modifier = kept ? *kept->modifier : FieldModifier();
  const unsigned offset = kept ? kept->offset : 0;
  const unsigned length = kept ? kept->length : 0;
  const IncrementalChecksums::Route route = kept ? kept->route : IncrementalChecksums::Route();
  const uint8_t others = static_cast<uint8_t>(mChangedChecksums & ~route.targets);
  uint64_t value = kept ? kept->last : 0;
  uint16_t lastSum = kept ? kept->lastSum : 0;
  const IncrementalChecksums::RunChecksums checksums =
      kept ? mChecksums.run(stored, route, lastSum) : IncrementalChecksums::RunChecksums();
  const PacketInfo& info = mFrame.getPacketInfo();
  // The loop is made for the kinds of modifier, field and checksums the run has, so that
  // none of what they decide once is decided per frame.
  const auto build = [&](auto&& next, auto&& sumOf, auto&& writeChecksums) {
    for (unsigned i = 0; i < frames; ++i) {
      uint8_t* const data = buffers[i];
      if (timeTag) std::memcpy(data + timeAt, timeBytes, kTagLength);
      if (sequenceTag) sequenceTags.write(data + sequenceAt, i);
      if (kept) {
        value = static_cast<uint64_t>(next());
        FieldModifier::Write(data + offset, length, value);
        lastSum = sumOf(value);
        // Summed in full over the buffer, whose changing bytes are all written now.
        const uint8_t dirty = writeChecksums(data, lastSum);
        if (dirty) TxPacket::EmulateOffloadFeatures(data, size, info, dirty);
      }
      if (others != 0) mChecksums.store(stored, data, others);
    }
  };
  const auto withChecksums = [&](auto&& next, auto&& sumOf) {
    if (checksums.count == 1) {
      const IncrementalChecksums::RunChecksums::One one = checksums.ones[0];
      build(next, sumOf,
            [one](uint8_t* data, uint16_t sum) { return IncrementalChecksums::WriteRunOne(one, data, sum); });
    } else {
      build(next, sumOf, [&checksums](uint8_t* data, uint16_t sum) {
        return IncrementalChecksums::WriteRun(checksums, data, sum);
      });
    }
  };
  const auto withSums = [&](auto&& next) {
    if (length <= 2) {
      withChecksums(next, IncrementalChecksums::ShortValueSummer(length));
    } else {
      withChecksums(next, IncrementalChecksums::ValueSummer(length));
    }
  };
  if (modifier.mRandom) {
    withSums([&modifier] { return modifier.getNext(); });
  } else {
    FieldModifier::Stepper stepper(modifier);
    withSums([&stepper] { return stepper.next(); });
    modifier.mCurrent = stepper.current;
  }
  // The template becomes the last frame, as the other builds leave it.
  if (kept) {
    mChecksums.load(buffers[frames - 1], route, stored);
    FieldModifier::Write(frame + offset, length, value);
    kept->modifier->mCurrent = modifier.mCurrent;
    kept->last = value;
    kept->lastSum = lastSum;
  }
  if (sequenceTag) {
    PacketTagFormat::WriteSequenceTag(frame + sequenceAt, firstSequence + frames - 1);
    mFrame.skipSequenceNumbers(frames);
  }
  // Only the field's checksums moved: the shadow stays valid.
  mChecksums.store(stored, frame, route.targets);
}

const uint8_t* const* StreamPacket::build_in_own_buffers(int64_t now, unsigned frames) {
  assert(frames <= kRunBuffers);
  if (mRunBuffersKey != mFrameKey) {
    // Each starts as the template; from then on every run writes all that changes.
    constexpr uintptr_t kLine = 64;  // a frame per cache line start: its copy out reads whole lines
    const size_t size = mFrame.getSize();
    const size_t stride = (size + kLine - 1) & ~size_t{kLine - 1};
    mRunBytes.resize(stride * kRunBuffers + kLine);
    const uintptr_t start = reinterpret_cast<uintptr_t>(mRunBytes.data());
    uint8_t* const base = mRunBytes.data() + ((kLine - start % kLine) % kLine);
    for (unsigned i = 0; i < kRunBuffers; ++i) {
      mRunBuffers[i] = base + i * stride;
      std::memcpy(mRunBuffers[i], mFrame.getData(), size);
    }
    mRunBuffersKey = mFrameKey;
  }
  build_in_place(now, mRunBuffers, frames);
  return mRunBuffers;
}

void StreamPacket::build_anew(int64_t now) {
  constexpr uint8_t kBothChecksums = OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum;
  if (mSizeModifier) {
    const uint16_t size =
        static_cast<uint16_t>(std::min<unsigned>(mSizeModifier->getNextSize(), mFrame.getMaxSize()));
    mFrame.setSize(size);
    mFrame.markDirty(kBothChecksums);
    mPendingLengthCorrections |= Layer3Length | Layer4Length;
    // The largest size a modifier may give, 8192, has no slot: such frames count in no bucket.
    if (size < kHistogramSize) ++mSizeHistogram[size];
  }
  uint8_t* data = mFrame.getData();
  const unsigned size = mFrame.getSize();
  for (FieldModifier* modifier : mFieldModifiers) {
    modifier->apply(data, size);
    mFrame.markDirty(kBothChecksums);
  }
  const unsigned timeOffset = mFrame.getTimeTagOffset();
  if (timeOffset != 0 && TagFits(timeOffset, size)) {
    PacketTagFormat::WriteTimeTag(data + size - timeOffset, static_cast<uint64_t>(now / 10));
    mFrame.markDirty(OffloadFlags_L4Checksum);
  }
  const unsigned sequenceOffset = mFrame.getSequenceTagOffset();
  if (sequenceOffset != 0 && TagFits(sequenceOffset, size)) {
    PacketTagFormat::WriteSequenceTag(data + size - sequenceOffset, mFrame.takeSequenceNumber());
    mFrame.markDirty(OffloadFlags_L4Checksum);
  }
  if (mEnabledLengthCorrections & mPendingLengthCorrections) applyLengthCorrection();
}

void StreamPacket::closeWindows(TxLock& lock, int64_t now) {
  const size_t keep = mListener ? mListener->getWindowsKept() : 0;
  const uint64_t closed = CloseDueWindows(
      mNextSnapshotTime, mSnapshotInterval, now, keep,
      [&](int64_t) {
        if (mListener) mListener->onSnapshotCreated(lock, mWindow);
      },
      [&](int64_t start) {
        BasicSnapshot idle;
        idle.mTimestamp = start;
        if (mListener) mListener->onSnapshotCreated(lock, idle);
      });
  if (closed == 0) return;
  mWindow.clearCounters();
  mWindow.mTimestamp = mNextSnapshotTime - mSnapshotInterval;
}

void StreamPacket::clearCounters(TxLock&) {
  mWindow.clearCounters();
  std::fill(mSizeHistogram.begin(), mSizeHistogram.end(), 0);
}

void StreamPacket::count_frames(TxLock& lock, uint64_t frames, int64_t now) {
  closeWindows(lock, now);
  mWindow.count(frames, mFrame.getSize(), now);
}

}  // namespace Calverin
