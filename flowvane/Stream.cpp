#include <Calverin/Engine/Stream.h>

#include <Calverin/Engine/EraseListed.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/PacketDump.h>
#include <Calverin/Engine/SnapshotWindows.h>
#include <Calverin/Engine/ThreadWaker.h>
#include <Calverin/Engine/TxBatch.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxSnapshot.h>
#include <Calverin/Engine/WireOverhead.h>
#include <Calverin/Time/Nanoseconds.h>

#include <Calverin/CheckedDuration.h>

#include <algorithm>
#include <limits>
#include <cassert>

namespace Calverin {
namespace {

// The largest repeated frame that is copied once for eight sends where runs could be built in
// place instead (bench/dpdk_tx.py: the copy wins below, the run above).
constexpr unsigned kRepeatCopyLimit = 512;

class DefaultStreamListener : public Stream::Listener {
 public:
  void onStreamActive(TxLock&) override {}
  void onStreamInactive(TxLock&) override {}
};

DefaultStreamListener& GetDefaultListener() {
  static DefaultStreamListener listener;
  return listener;
}

// Frames count on the wire with preamble, check sequence and gap, and the
// trunk tag when the frame carries tag room.
void Charge(TxBatch& batch, TxSnapshot& snapshot, const TxPacket& frame, uint64_t frames) {
  const uint64_t length = frame.getSize();
  const uint64_t wire = length + kFrameWireOverhead + (frame.hasTagRoom() ? 4 : 0);
  snapshot.mFrames += frames;
  snapshot.mWireBytes += frames * wire;
  batch.mSlave.charge(static_cast<int64_t>(frames * wire));
  if (batch.mContextBucket) batch.mContextBucket->charge(static_cast<double>(frames * (length + kFrameWireOverhead)));
}

// The packet dumps of the context see each copy of the frame as it was sent.
void OfferToDumps(const TxBatch& batch, const TxPacket& frame, int copies) {
  if (!batch.mPacketDumps) return;
  for (int i = 0; i < copies; ++i) {
    for (PacketDump* dump : *batch.mPacketDumps) dump->offer(frame.getData(), frame.getSize(), frame.getPacketInfo());
  }
}

bool BucketsAllow(const TxBatch& batch) {
  return batch.mSlave.allows() && (!batch.mContextBucket || batch.mContextBucket->allows());
}

}  // namespace

Stream::Stream() : mListener(&GetDefaultListener()) {}

Stream::~Stream() {
  assert(mPackets.empty());
  assert(getState() == State::Idle);
}

void Stream::ensureConfigAllowed() const {
  if (getState() != State::Idle) throw ConfigAttemptedDuringRun();
}

void Stream::setListener(Listener* listener) {
  ensureConfigAllowed();
  mListener = listener ? listener : &GetDefaultListener();
}

void Stream::setFrameInterval(std::chrono::nanoseconds interval) {
  ensureConfigAllowed();
  if (interval.count() <= 0) throw InvalidFrameInterval(interval.count());
  mFrameInterval = interval.count();
}

void Stream::setNumberOfPackets(uint64_t frames) {
  ensureConfigAllowed();
  mNumberOfFrames = frames;
}

void Stream::setInitialTimeToWait(std::chrono::nanoseconds wait) {
  ensureConfigAllowed();
  mInitialTimeToWait = wait.count();
}

void Stream::setMultipleBurstModifier(std::chrono::nanoseconds gap, long size) {
  ensureConfigAllowed();
  mInterBurstGap = gap.count();
  mBurstSize = static_cast<uint32_t>(size);
}

void Stream::setSnapshotInterval(std::chrono::nanoseconds interval) {
  ensureConfigAllowed();
  if (interval.count() > 0) mSnapshotInterval = interval.count();
}

void Stream::setHistoryCapacity(size_t capacity) {
  ensureConfigAllowed();
  mWindowHistory.set_capacity(capacity);
  mTotalHistory.set_capacity(capacity);
}

void Stream::alignSnapshotWindow(int64_t now) {
  mNextSnapshotTime = now - now % mSnapshotInterval + mSnapshotInterval;
  mWindow.clearCounters();
  mWindow.mTimestamp = mTotal.mTimestamp = mNextSnapshotTime - mSnapshotInterval;
}

void Stream::closeDueWindows(TxLock&, int64_t now) { close_windows(now); }

void Stream::clearCounters(TxLock& lock) {
  mWindow.clearCounters();
  mTotal.clearCounters();
  clearHistory(lock);
}

void Stream::clearHistory(TxLock&) {
  mWindowHistory.clear();
  mTotalHistory.clear();
}

void Stream::addPacket(TxBigLock&, StreamPacket& packet) {
  ensureConfigAllowed();
  mPackets.push_back(&packet);
}

void Stream::removePacket(TxBigLock&, StreamPacket& packet) {
  EraseListed(mPackets, &packet);
  if (mNextPacket >= mPackets.size()) mNextPacket = 0;
}

double Stream::calculateAverageFrameSize(bool vlan) const {
  if (mPackets.empty()) return 0;
  uint32_t sum = 0;
  for (const StreamPacket* packet : mPackets) sum += packet->calculateAverageSize() + kFrameWireOverhead;
  return static_cast<double>(sum) / mPackets.size() + (vlan ? 4 : 0);
}

double Stream::calculateBandwidthAllocation(bool vlan) const {
  if (mPackets.empty()) return 0;
  return calculateAverageFrameSize(vlan) * 8 / static_cast<double>(mFrameInterval);
}

bool Stream::isRepeatTransmissionAllowed() const {
  if (mPackets.size() != 1 || mBurstSize != 0) return false;
  constexpr uint8_t kChanging =
      StreamPacket::SequenceTag | StreamPacket::SizeModified | StreamPacket::FieldModified;
  return (mPackets.front()->getFeatures() & kChanging) == 0;
}

void Stream::start(TxLock&, TimePoint now) {
  if (getState() != State::Idle) return;
  if (mPackets.empty()) throw PacketRequired();
  for (StreamPacket* packet : mPackets) {
    TxPacket& frame = packet->getTxPacket();
    const unsigned size = frame.getSize();
    if (size > kMaxFrameSize) throw FrameTooBig(size);
    if (size < kMinFrameSize) throw FrameTooSmall(size);
    if (!packet->canStart()) throw UnorderedFieldModifierRange();
    packet->applyLengthCorrection();
    // Every checksum the owner asks to keep correct is summed once here: the frames of the run
    // adjust it for the bytes they change, so it must be right before the first (a correction
    // enabled after an earlier run finds the checksum as that run left it).
    frame.markDirty(frame.getEnabledOffloadFlags());
    frame.emulateOffloadFeatures();
    // Checksums the owner did not ask to keep correct stay as they were given.
    frame.setDirtyOffloadFlags(frame.getDirtyOffloadFlags() & frame.getEnabledOffloadFlags());
    assert(frame.getDirtyOffloadFlags() == OffloadFlags_None);
    packet->prepare_to_send();
  }
  mRepeatAllowed = isRepeatTransmissionAllowed();
  mWindow.clearCounters();
  mTotal.clearCounters();
  mWindowHistory.clear();
  mTotalHistory.clear();
  mFramesSent = 0;
  mBurstPosition = 0;  // a restart begins a whole burst
  mNextSendTime = SaturatingSum(NanosSinceEpoch(now), mInitialTimeToWait);
  mState.exchange(static_cast<uint32_t>(State::Starting));
}

void Stream::wakeTransmitter() const {
  if (mWaker) mWaker->notify();
}

int64_t Stream::getNextDueTime() const {
  switch (getState()) {
    case State::Idle:
      return std::numeric_limits<int64_t>::max();
    case State::Active:
      if (mFramesSent == mNumberOfFrames) return std::numeric_limits<int64_t>::min();
      return mNextSendTime;
    default:
      return mNextSendTime;
  }
}

void Stream::stop(TxLock& lock) {
  const auto was = static_cast<State>(mState.exchange(static_cast<uint32_t>(State::Idle)));
  if (was == State::Active) mListener->onStreamInactive(lock);
}

void Stream::activate(TxLock& lock, int64_t now2) {
  alignSnapshotWindow(now2);
  mNextSendTime = now2;
  const auto was = static_cast<State>(mState.exchange(static_cast<uint32_t>(State::Active)));
  if (was != State::Active) mListener->onStreamActive(lock);
}

void Stream::close_windows(int64_t now2) {
  const auto closeOpen = [this](int64_t) {
    mWindowHistory.push_back(mWindow);
    mTotalHistory.push_back(mTotal);
  };
  // A window that ended without frames: nothing counted, the total unchanged.
  const auto closeIdle = [this](int64_t start) {
    BasicSnapshot idle;
    idle.mTimestamp = start;
    mWindowHistory.push_back(idle);
    BasicSnapshot total = mTotal;
    total.mTimestamp = start;
    mTotalHistory.push_back(total);
  };
  if (CloseDueWindows(mNextSnapshotTime, mSnapshotInterval, now2, mWindowHistory.capacity(), closeOpen, closeIdle) ==
      0)
    return;
  mWindow.clearCounters();
  mWindow.mTimestamp = mTotal.mTimestamp = mNextSnapshotTime - mSnapshotInterval;
}

void Stream::turn_idle(TxLock& lock) {
  const auto was = static_cast<State>(mState.exchange(static_cast<uint32_t>(State::Idle)));
  if (was == State::Active) mListener->onStreamInactive(lock);
}

void Stream::count_sent(uint64_t frames, uint32_t size, int64_t now2) {
  mWindow.count(frames, size, now2);
  mTotal.count(frames, size, now2);
  mFramesSent += frames;
}

uint32_t Stream::consume(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2Point) {
  const int64_t now2 = NanosSinceEpoch(now2Point);
  const State state = getState();
  if (state == State::Idle) return 0;
  if (state == State::Starting) {
    if (now2 < mNextSendTime) return 0;
    activate(lock, now2);
  }
  close_windows(now2);
  const uint64_t remaining = mNumberOfFrames - mFramesSent;
  if (remaining == 0) {
    turn_idle(lock);
    return 0;
  }
  if (now2 < mNextSendTime) return 0;
  const uint32_t budget = remaining < 8 ? static_cast<uint32_t>(remaining) : 8;
  // At least eight frames are due: now2 - next >= 7 intervals, without overflow. Where runs
  // are built in place, a large repeated frame goes in a run too: its copy for the eight
  // costs more than a buffer for each frame that holds it already.
  if (mRepeatAllowed && remaining >= 8 && (now2 - mNextSendTime) / 7 >= mFrameInterval &&
      !(batch.mInterface.buildsInPlace() && mPackets.front()->getTxPacket().getSize() > kRepeatCopyLimit &&
        mPackets.front()->buildsInPlace() && !batch.mPacketDumps)) {
    return send_eight(lock, batch, snapshot, now2Point);
  }
  return send_single(lock, batch, snapshot, now2Point, budget);
}

// How many of `wanted` frames of `cost` bytes a bucket lets out in a row: it lets one out
// while its tokens are not negative, and the last one may take it below 0. A bucket with
// room for all of them (the usual case) answers without a division.
template <typename Tokens>
uint64_t FramesAllowed(Tokens tokens, uint64_t cost, uint64_t wanted) {
  if (tokens < 0 || cost == 0) return 1;
  if (tokens >= static_cast<Tokens>(wanted * cost)) return wanted;
  return std::min<uint64_t>(wanted, 1 + static_cast<uint64_t>(tokens / static_cast<Tokens>(cost)));
}

// How many of `wanted` (up to 64) frames are due `late` ns (>= 0) after the first was.
uint64_t FramesDue(int64_t late, int64_t interval, uint64_t wanted) {
  if (interval <= std::numeric_limits<int64_t>::max() / 64 && late >= static_cast<int64_t>(wanted - 1) * interval) {
    return wanted;
  }
  return std::min<uint64_t>(wanted, static_cast<uint64_t>(late / interval) + 1);
}

uint32_t Stream::send_run(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2Point,
                          uint32_t budget) {
  const int64_t now2 = NanosSinceEpoch(now2Point);
  StreamPacket& packet = *mPackets.front();
  TxPacket& frame = packet.getTxPacket();
  const uint64_t length = frame.getSize();
  const uint64_t wire = length + kFrameWireOverhead + (frame.hasTagRoom() ? 4 : 0);
  // A run built in place may go past the pass's budget (up to a back end's claim): the pass's
  // fixed costs are then spread over more frames.
  if (budget == 8 && packet.buildsInPlace() && batch.mInterface.buildsInPlace()) {
    const uint64_t remaining = mNumberOfFrames - mFramesSent;
    budget = static_cast<uint32_t>(std::min<uint64_t>(remaining, PhysicalInterfaceImpl::kMaxClaimed));
  }
  // The frames due now, within the budget and what the buckets let out: the ones the frame
  // by frame loop would send, all at the pass time.
  uint64_t frames = FramesDue(now2 - mNextSendTime, mFrameInterval, budget);
  frames = FramesAllowed<int64_t>(batch.mSlave.mTokens, wire, frames);
  if (batch.mContextBucket) frames = FramesAllowed<double>(batch.mContextBucket->mTokens, length + kFrameWireOverhead, frames);
  packet.count_frames(lock, frames, now2);
  Charge(batch, snapshot, frame, frames);
  // Steady frames go straight into the back end's buffers, which hold the frame already:
  // only what changes is written, nothing is copied.
  // A back end that copies frames out takes the run built in the packet's own buffers in one
  // call instead of frame by frame.
  static_assert(StreamPacket::kRunBuffers >= 8, "a run of up to eight frames fits the packet's buffers");
  uint8_t* buffers[PhysicalInterfaceImpl::kMaxClaimed];
  if (packet.buildsInPlace() &&
      batch.mInterface.claim_frame_buffers(lock, batch.mQueue, frame, packet.getFrameKey(), buffers,
                                           static_cast<unsigned>(frames)) == frames) {
    packet.build_in_place(now2, buffers, static_cast<unsigned>(frames));
    batch.mInterface.send_claimed(lock, batch.mQueue, static_cast<unsigned>(frames), snapshot, now2Point);
  } else if (packet.buildsInPlace() && batch.mInterface.takesFrameRuns(frame)) {
    // A run longer than the packet's buffers (one meant for a claim that failed) goes in parts:
    // the back end has copied each part out before the next is built.
    for (uint64_t left = frames; left != 0;) {
      const unsigned part = static_cast<unsigned>(std::min<uint64_t>(left, StreamPacket::kRunBuffers));
      const uint8_t* const* built = packet.build_in_own_buffers(now2, part);
      batch.mInterface.send_later_run(lock, batch.mQueue, built, frame.getSize(), part, snapshot, now2Point);
      left -= part;
    }
  } else {
    packet.build_run(now2, frames, [&](TxPacket& built) {
      batch.mInterface.send_later(lock, batch.mQueue, built, snapshot, now2Point);
    });
  }
  count_sent(frames, frame.getSize(), now2);
  // The frames' steps of the (positive) interval in one: the time only grows, so it saturates
  // as the steps one by one would.
  int64_t steps;
  if (!__builtin_mul_overflow(static_cast<int64_t>(frames), mFrameInterval, &steps)) {
    mNextSendTime = SaturatingSum(mNextSendTime, steps);
  } else {
    for (uint64_t i = 0; i < frames; ++i) mNextSendTime = SaturatingSum(mNextSendTime, mFrameInterval);
  }
  return static_cast<uint32_t>(frames);
}

uint32_t Stream::send_single(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2Point,
                             uint32_t budget) {
  // One template of fixed size without bursts or dumps: the frames differ only in their
  // modifiers and tags, so everything but building and queueing them is done once.
  if (mPackets.size() == 1 && mBurstSize == 0 && !batch.mPacketDumps && mPackets.front()->hasFixedSize()) {
    return send_run(lock, batch, snapshot, now2Point, budget);
  }
  const int64_t now2 = NanosSinceEpoch(now2Point);
  uint32_t sent = 0;
  for (;;) {
    StreamPacket& packet = *mPackets[mNextPacket];
    mNextPacket = mNextPacket + 1 < mPackets.size() ? mNextPacket + 1 : 0;
    packet.build_frame(now2);
    TxPacket& frame = packet.getTxPacket();
    packet.count_frames(lock, 1, now2);
    Charge(batch, snapshot, frame, 1);
    batch.mInterface.send_later(lock, batch.mQueue, frame, snapshot, now2Point);
    OfferToDumps(batch, frame, 1);
    count_sent(1, frame.getSize(), now2);
    ++sent;
    if (mBurstSize != 0 && ++mBurstPosition == mBurstSize) {
      mBurstPosition = 0;
      mNextSendTime = SaturatingSum(mNextSendTime, mInterBurstGap);
    } else {
      mNextSendTime = SaturatingSum(mNextSendTime, mFrameInterval);
    }
    if (now2 < mNextSendTime || !BucketsAllow(batch) || sent >= budget) return sent;
  }
}

uint32_t Stream::send_eight(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2Point) {
  const int64_t now2 = NanosSinceEpoch(now2Point);
  StreamPacket& packet = *mPackets.front();
  packet.build_frame(now2);
  TxPacket& frame = packet.getTxPacket();
  packet.count_frames(lock, 8, now2);
  Charge(batch, snapshot, frame, 8);
  batch.mInterface.send_later_n(lock, batch.mQueue, frame, snapshot, now2Point);
  OfferToDumps(batch, frame, 8);
  count_sent(8, frame.getSize(), now2);
  mNextSendTime = SaturatingSum(mNextSendTime, 8 * mFrameInterval);
  return 8;
}

}  // namespace Calverin
