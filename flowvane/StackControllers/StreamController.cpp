/*
 * Drives one transmit stream on a port for the client session that created it. The constructor
 * attaches a private Impl. Impl hooks itself into the session as a timer listener, gives the
 * stream its snapshot defaults and adds it to the port under the big transmit lock; do_finalize
 * detaches in the reverse order. As the stream's listener, Impl books bandwidth against the port's
 * transmit context and physical interface on activation and returns it on deactivation. Counter
 * reads close due windows and copy the data under the transmit lock, and build the client maps
 * only after the lock is released.
 */
#include <Calverin/Controllers/StreamController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/TimerTickListener.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamResults.h>
#include <Calverin/Controllers/StreamStartSchedule.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Time/Nanoseconds.h>
#include <Calverin/Controllers/SnapshotBufferLimit.h>

#include <atomic>
#include <string>
#include <vector>

namespace Calverin {
namespace {

namespace CS = Communication::Stream;

// Passed on as nanoseconds, so the default snapshot interval is one second; each counter map
// reports this as IntervalDuration until setSnapshotInterval changes it.
constexpr std::int64_t kDefaultSnapshotInterval = 1000000000;
constexpr std::int32_t kDefaultSnapshotBufferLength = 6;

// Frames first: the entries that need a counted frame only when there is one.
CS::Counters ToCounters(const BasicSnapshot& snapshot, std::int64_t interval) {
  // The four base entries are always present. A snapshot with zero packets stops there, since it
  // has no frame to take times or sizes from. Example: an empty window yields four entries, one
  // with three packets yields eight.
  CS::Counters counters;
  counters.add(CS::PacketCount, static_cast<long>(snapshot.mPackets));
  counters.add(CS::ByteCount, static_cast<long>(snapshot.mBytes));
  counters.add(CS::Timestamp, snapshot.mTimestamp);
  counters.add(CS::IntervalDuration, interval);
  if (snapshot.mPackets != 0) {
    counters.add(CS::TimestampFirst, snapshot.mFirst);
    counters.add(CS::TimestampLast, snapshot.mLast);
    counters.add(CS::FramesizeMinimum, static_cast<long>(snapshot.mMinSize));
    counters.add(CS::FramesizeMaximum, static_cast<long>(snapshot.mMaxSize));
  }
  return counters;
}

// The creating session's listener set, as long as both the stream and the session live.
// The session's clean-up reaches this only through a weak reference, so whichever of the
// two ends first unhooks the listener and the other finds nothing left to do.
struct SessionLink {
  RPC::ClientSession* mSession;
  RPC::TimerTickListener* mListener;

  // A second call finds mSession null and removes nothing, so whichever of detach and the session
  // clean-up comes second does no harm.
  void unhook() {
    if (mSession) mSession->removeTimerTickListener(*mListener);
    mSession = nullptr;
  }
};

}  // namespace

class StreamController::Impl : public Stream::Listener, public RPC::TimerTickListener {
 public:
  Impl(FlowvanePortController& portController, RPC::ClientSession& session)
      : mPortController(portController),
        mPort(portController.getFlowvanePort()),
        mPhysicalInterface(mPort.getPhysicalInterface()),
        mTxContext(mPort.getTxContext()),
        mSessionLink(std::make_shared<SessionLink>(SessionLink{&session, this})) {}

  // Clears the last run's error and counters, then books the amounts start() computed. The context
  // rate is lowered and the interface allocation raised; if the rate drops below zero or the
  // interface is overallocated, the error pair records it. Example: a rate of 100 and an
  // allocation of 150 leave -50, flagged BandwidthOverallocated.
  void onStreamActive(TxLock& lock) override {
    mTransmitErrorStatus = CS::NoTransmitErrorStatus;
    mTransmitErrorSource = CS::NoTransmitErrorSource;
    mStream.clearCounters(lock);
    mTxContext.setStackRate(mTxContext.getStackRate() - mContextAllocation);
    mPhysicalInterface.allocateBandwidth(mInterfaceAllocation);
    // The stream keeps sending; the client learns of it from the runtime status.
    if (mTxContext.getStackRate() < 0 || mPhysicalInterface.isOverallocated()) {
      mTransmitErrorStatus = CS::BandwidthOverallocated;
      mTransmitErrorSource = CS::StreamBandwidthAllocation;
    }
  }

  // Gives back exactly what onStreamActive took, then zeroes both amounts, so a repeated
  // deactivation without a new start() returns nothing twice.
  void onStreamInactive(TxLock&) override {
    mTxContext.setStackRate(mTxContext.getStackRate() + mContextAllocation);
    mPhysicalInterface.deallocateBandwidth(mInterfaceAllocation);
    mContextAllocation = 0;
    mInterfaceAllocation = 0;
  }

  void onTimerTick() override {}

  TxLock lockTx() { return TxLock(mPhysicalInterface, mPort.getTxQueueId()); }
  TxBigLock lockTxBig() { return TxBigLock(mPhysicalInterface, mPort.getTxQueueId()); }

  // The session first: nothing of it can fail once the port holds the stream.
  void attach() {
    RPC::ClientSession& session = *mSessionLink->mSession;
    // The listener is registered before the try block, so from here on every failure path must
    // unhook it, which the catch does.
    session.addTimerTickListener(*this);
    std::weak_ptr<SessionLink> link = mSessionLink;
    try {
      // The clean-up holds only a weak reference: once Impl and its SessionLink are gone it does
      // nothing, and while both live it unhooks at most once.
      session.addCleanup([link] {
        if (auto alive = link.lock()) alive->unhook();
      });
      TxBigLock big = lockTxBig();
      // ensureConfigAllowed runs before any setting changes; the defaults then give a history of
      // six entries and a one-second interval, with the window aligned to now.
      mStream.ensureConfigAllowed();
      mStream.setHistoryCapacity(kDefaultSnapshotBufferLength);
      mStream.setSnapshotInterval(std::chrono::nanoseconds(kDefaultSnapshotInterval));
      mStream.alignSnapshotWindow(SystemNanosNow());
      mStream.setListener(this);
      mPort.addStream(big, mStream);
    } catch (...) {
      // Only the session hook is undone; if addStream or any earlier step threw, the port never
      // took the stream.
      mSessionLink->unhook();
      throw;
    }
  }

  void detach() {
    // The big lock is taken before the queue lock, and both are held while the stream is stopped,
    // unlinked from this listener and removed from the port.
    mSessionLink->unhook();
    TxBigLock big = lockTxBig();
    TxLock lock = lockTx();
    mStream.stop(lock);
    mStream.setListener(nullptr);
    mPort.removeStream(big, mStream);
  }

  void start() {
    // Frame buffers are prepared outside the lock; the state check, the allocations and the start
    // form one locked step, and the transmitter is woken only after the lock is released.
    mPhysicalInterface.prepare_frame_buffers(mPort.getTxQueueId());
    {
      TxLock lock = lockTx();
      // A stream that runs keeps the allocations it is accounted with until it stops.
      if (mStream.getState() != Stream::State::Idle) return;
      // The context share is computed as non-trunk, and the interface share by whether the
      // interface is a trunk; onStreamActive books these two values.
      mContextAllocation = mStream.calculateBandwidthAllocation(false);
      mInterfaceAllocation = mStream.calculateBandwidthAllocation(mPhysicalInterface.isTrunk());
      mStream.start(lock, std::chrono::system_clock::now());
    }
    mStream.wakeTransmitter();
  }

  // Copies under the lock only; the counter maps are made after it is released.
  void consumeHistoryCounters(std::int64_t now, CS::History& history) {
    std::vector<BasicSnapshot> windows;
    std::vector<BasicSnapshot> totals;
    BasicSnapshot window;
    BasicSnapshot total;
    {
      TxLock lock = lockTx();
      mStream.closeDueWindows(lock, now);
      window = mStream.getWindow();
      total = mStream.getTotal();
      windows.assign(mStream.getWindowHistory().begin(), mStream.getWindowHistory().end());
      totals.assign(mStream.getTotalHistory().begin(), mStream.getTotalHistory().end());
      mStream.clearHistory(lock);
    }
    // The closed snapshots come first and the still-open total and window last. Example: with two
    // closed windows the interval list holds three maps, the third for the open window.
    for (const BasicSnapshot& snapshot : totals) history.mCumulativeSnapshots.push_back(ToCounters(snapshot, mSnapshotInterval));
    for (const BasicSnapshot& snapshot : windows) history.mIntervalSnapshots.push_back(ToCounters(snapshot, mSnapshotInterval));
    history.mCumulativeSnapshots.push_back(ToCounters(total, mSnapshotInterval));
    history.mIntervalSnapshots.push_back(ToCounters(window, mSnapshotInterval));
  }

  FlowvanePortController& mPortController;
  FlowvanePort& mPort;
  PhysicalInterfaceImpl& mPhysicalInterface;
  TxContext& mTxContext;
  std::shared_ptr<StreamStartSchedule> mStartSchedule;
  Stream mStream;
  // Written by the transmit thread at activation, read by getRuntimeStatus without a lock.
  std::atomic<std::int32_t> mTransmitErrorStatus{0};
  std::atomic<std::int32_t> mTransmitErrorSource{0};
  std::shared_ptr<SessionLink> mSessionLink;
  // Computed by start() and booked by onStreamActive; onStreamInactive returns both and resets
  // them to zero.
  double mContextAllocation = 0;
  double mInterfaceAllocation = 0;
  std::int64_t mSnapshotInterval = kDefaultSnapshotInterval;
  std::int32_t mSnapshotBufferLength = kDefaultSnapshotBufferLength;
};

StreamController& StreamController::Create(FlowvanePortController& port, RPC::ClientSession& session) {
  return port.createChild<StreamController>(session);
}

StreamController::StreamController(FlowvanePortController& port, RPC::ClientSession& session)
    : Controller<StreamController>(port) {
  // Impl is attached before mImpl is set, so if attach throws, the local Impl is destroyed here
  // and mImpl stays empty.
  auto impl = std::make_unique<Impl>(port, session);
  impl->attach();
  mImpl = std::move(impl);
  try {
    // If the schedule child cannot be made, the stream is detached again before the exception
    // leaves the constructor.
    StreamStartSchedule& schedule = createChild<StreamStartSchedule>();
    mImpl->mStartSchedule = std::dynamic_pointer_cast<StreamStartSchedule>(schedule.shared_from_this());
  } catch (...) {
    mImpl->detach();
    throw;
  }
}

StreamController::~StreamController() = default;

Stream& StreamController::getStream() { return mImpl->mStream; }
const Stream& StreamController::getStream() const { return mImpl->mStream; }
bool StreamController::isRunning() const { return mImpl->mStream.getState() != Stream::State::Idle; }

void StreamController::setNumberOfPackets(std::uint64_t frames) { mImpl->mStream.setNumberOfPackets(frames); }
void StreamController::setInterframeGap(std::chrono::nanoseconds gap) { mImpl->mStream.setFrameInterval(gap); }
void StreamController::setInitialTimeToWait(std::chrono::nanoseconds wait) {
  mImpl->mStream.setInitialTimeToWait(wait);
}

void StreamController::setMultipleBurstModifier(std::chrono::nanoseconds gap, std::int64_t size) {
  // Both limits are checked before the stream is touched. Example: size 0, or a 0ns gap, throws
  // ConfigError; size 1 with a 1ns gap passes.
  if (size < 1)
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError,
                                 "MultipleBurstModifier: minimum burst size is 1. Got: " + std::to_string(size));
  if (gap.count() <= 0)
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError, "MultipleBurstModifier: minimum inter-burst gap is 1ns. Got: " +
                                                                 std::to_string(gap.count()) + "ns");
  mImpl->mStream.setMultipleBurstModifier(gap, static_cast<long>(size));
}

void StreamController::setNormalDistributionModifier(std::int64_t) {
  CALVERIN_COMMUNICATION_THROW(Communication::ConfigError, std::string("Not implemented: NormalDistributionModifier"));
}

void StreamController::start() { mImpl->start(); }

void StreamController::stop() {
  TxLock lock = mImpl->lockTx();
  mImpl->mStream.stop(lock);
}

void StreamController::prepareSchedule(Stack::External, StreamStartSchedule&) {
  // Only an Active stream is refused; start() itself returns unchanged for any other non-Idle
  // state.
  if (mImpl->mStream.getState() == Stream::State::Active)
    CALVERIN_COMMUNICATION_THROW0(Communication::ConfigAttemptedDuringRun);
  mImpl->start();
}

void StreamController::executeSchedule(Stack::Internal, StreamStartSchedule&) {}

StreamStartSchedule& StreamController::getStartSchedule() { return *mImpl->mStartSchedule; }

Communication::Stream::RuntimeStatusResult StreamController::getRuntimeStatus() const {
  CS::RuntimeStatusResult result;
  result.setActive(isRunning());
  result.setError(static_cast<CS::TransmitErrorStatus>(mImpl->mTransmitErrorStatus.load()),
                  static_cast<CS::TransmitErrorSource>(mImpl->mTransmitErrorSource.load()));
  return result;
}

std::int64_t StreamController::getSnapshotInterval() const { return mImpl->mSnapshotInterval; }

void StreamController::setSnapshotInterval(std::chrono::nanoseconds interval) {
  // The time is taken first, and every check comes before any change, so a refused or non-positive
  // interval leaves the stream and its mirror as they were.
  const std::int64_t now = SystemNanosNow();
  Stream& stream = mImpl->mStream;
  stream.ensureConfigAllowed();
  if (interval.count() <= 0) throw StreamResults::InvalidSnapshotInterval();
  stream.setSnapshotInterval(interval);
  stream.alignSnapshotWindow(now);
  mImpl->mSnapshotInterval = interval.count();
}

std::int64_t StreamController::getSnapshotBufferLength() const {
  TxLock lock = mImpl->lockTx();
  return mImpl->mSnapshotBufferLength;
}

void StreamController::setSnapshotBufferLength(std::int64_t length) {
  // The unsigned comparison rejects negative lengths too: -1 becomes 2^64-1, above any limit. 0
  // passes this check.
  if (static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(kMaxSnapshotBufferLength))
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError, "Invalid snapshot buffer length: " + std::to_string(length));
  Stream& stream = mImpl->mStream;
  stream.ensureConfigAllowed();
  mImpl->mSnapshotBufferLength = static_cast<std::int32_t>(length);
  if (stream.getWindowHistory().capacity() != static_cast<std::size_t>(length))
    stream.setHistoryCapacity(static_cast<std::size_t>(length));
}

Communication::Stream::StreamResult StreamController::getCurrentCounters() {
  // Due windows are closed at this same now, which also stamps the result; the map is built after
  // the lock is released.
  const std::int64_t now = SystemNanosNow();
  BasicSnapshot total;
  {
    TxLock lock = mImpl->lockTx();
    mImpl->mStream.closeDueWindows(lock, now);
    total = mImpl->mStream.getTotal();
  }
  return CS::StreamResult(now, ToCounters(total, mImpl->mSnapshotInterval));
}

Communication::Stream::History StreamController::getHistoryCounters() {
  CS::History history;
  // Room for the usual history only: a long buffer rarely fills between reads.
  const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(mImpl->mSnapshotBufferLength), 64) + 1;
  history.mIntervalSnapshots.reserve(room);
  history.mCumulativeSnapshots.reserve(room);
  history.mTimestamp = SystemNanosNow();
  mImpl->consumeHistoryCounters(history.mTimestamp, history);
  return history;
}

void StreamController::clearCounters() {
  TxLock lock = mImpl->lockTx();
  mImpl->mStream.clearCounters(lock);
}

void StreamController::do_finalize() { mImpl->detach(); }

}  // namespace Calverin
