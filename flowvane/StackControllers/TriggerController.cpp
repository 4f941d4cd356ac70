/*
 * Attaches a Trigger to a port's flowvane interface and exposes its settings to the RPC side. The
 * Impl adds the trigger to the interface when constructed. It removes it at finalisation or
 * destruction, whichever comes first. While attached, the Impl is the trigger's listener, so each
 * closed window arrives in onSnapshotCreated. Setters that touch the trigger's settings take the
 * trigger's Lock first, which serialises them against the receive threads. Adding and removing the
 * trigger on the interface is done outside that lock. Each factory function creates a child
 * controller and then switches on the features of one tracker kind.
 */
#include <Calverin/Controllers/TriggerController.h>

#include "StackControllers/TriggerControllerImpl.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/SnapshotBufferLimit.h>

#include <string>

namespace Calverin {

namespace {

using Lock = Trigger::Lock;

}  // namespace

// Settings are pushed into the trigger before it is added, so the receive threads never see it
// without its history length, snapshot interval and listener.
TriggerController::Impl::Impl(FlowvanePortController& port)
    : mPortController(port), mPort(port.getFlowvanePort()) {
  {
    Lock lock(mTrigger);
    mTrigger.setHistoryLength(lock, mSnapshotBufferLength);
    mTrigger.setSnapshotInterval(lock, mSnapshotInterval, Clock::now());
    mTrigger.setListener(lock, this);
  }
  // Never with the trigger's lock held: the interface takes the receive locks first.
  mPort.getFlowvaneInterface().addTrigger(mTrigger);
  // Set only after addTrigger returns, so detach only removes a trigger that was added.
  mAttached = true;
}

// When do_finalize already ran, detach returns at once here; only std::exception is caught and
// logged.
TriggerController::Impl::~Impl() {
  // A controller released without finalisation must not leave the receive threads a
  // trigger that is about to be freed.
  try {
    detach();
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "TriggerController: detaching the trigger failed: " << e.what();
  }
}

// The listener is cleared first, under the lock, so no window closed after this point reaches this
// Impl. The interface then drops the trigger without the lock held, keeping the lock order noted
// in the constructor. A second call returns at once.
void TriggerController::Impl::detach() {
  if (!mAttached) return;
  {
    Lock lock(mTrigger);
    mTrigger.setListener(lock, nullptr);
  }
  mPort.getFlowvaneInterface().removeTrigger(mTrigger);
  mAttached = false;
}

// Runs with the trigger's lock held by whichever thread closes the window. Both rings get one
// entry per call, so they stay the same length. Once a ring is full, each push overwrites its
// oldest entry.
void TriggerController::Impl::onSnapshotCreated(Lock&, const TriggerSnapshot& interval,
                                                const TriggerSnapshot& cumulative) {
  mIntervalSnapshots.push_back(interval);
  mCumulativeSnapshots.push_back(cumulative);
}

// A plain counter: a child with no optional feature enabled.
TriggerController& TriggerController::CreateBasicCounter(FlowvanePortController& port) {
  return port.createChild<TriggerController>();
}

TriggerController& TriggerController::CreateLatencyTracker(FlowvanePortController& port) {
  TriggerController& trigger = port.createChild<TriggerController>();
  trigger.setLatencyEnabled(true);
  return trigger;
}

// Latency is enabled as well as the distribution, latency first.
TriggerController& TriggerController::CreateLatencyDistributionTracker(FlowvanePortController& port) {
  TriggerController& trigger = port.createChild<TriggerController>();
  trigger.setLatencyEnabled(true);
  trigger.setLatencyDistributionEnabled(true);
  return trigger;
}

TriggerController& TriggerController::CreateSequenceTracker(FlowvanePortController& port) {
  TriggerController& trigger = port.createChild<TriggerController>();
  trigger.setSequenceEnabled(true);
  return trigger;
}

TriggerController& TriggerController::CreateSizeDistributionTracker(FlowvanePortController& port) {
  TriggerController& trigger = port.createChild<TriggerController>();
  trigger.setSizeDistributionEnabled(true);
  return trigger;
}

TriggerController& TriggerController::CreateCapture(FlowvanePortController& port) {
  TriggerController& trigger = port.createChild<TriggerController>();
  trigger.setCaptureEnabled(true);
  return trigger;
}

TriggerController::TriggerController(FlowvanePortController& port)
    : Controller<TriggerController>(port), mImpl(std::make_unique<Impl>(port)) {}

TriggerController::~TriggerController() = default;

Trigger& TriggerController::getTrigger() { return mImpl->mTrigger; }

void TriggerController::setLatencyEnabled(bool on) {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setLatencyEnabled(lock, on);
}

void TriggerController::setLatencyDistributionEnabled(bool on) {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setLatencyDistributionEnabled(lock, on);
}

void TriggerController::setSequenceEnabled(bool on) {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setSequenceEnabled(lock, on);
}

void TriggerController::setSizeDistributionEnabled(bool on) {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setSizeDistributionEnabled(lock, on);
}

void TriggerController::setCaptureEnabled(bool on) {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setCaptureEnabled(lock, on);
}

void TriggerController::setFilter(const std::string& text) {
  // Compiled first: a bad text changes nothing.
  std::unique_ptr<Filter> filter = Filter::Create(text);
  FlowvaneInterface& interface = mImpl->mPort.getFlowvaneInterface();
  // Detached, no receive thread can reach the trigger, so its lock is not needed.
  if (mImpl->mAttached) interface.removeTrigger(mImpl->mTrigger);
  mImpl->mTrigger.setFilter(std::move(filter));
  // Re-adding only after setFilter means the receive threads meet the trigger again only with the
  // new filter in place.
  if (mImpl->mAttached) interface.addTrigger(mImpl->mTrigger);
}

int TriggerController::getTimeTagPosition() {
  Lock lock(mImpl->mTrigger);
  return mImpl->mTrigger.getTimeTagPosition(lock);
}

void TriggerController::setTimeTagPosition(int position) {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setTimeTagPosition(lock, position);
}

void TriggerController::setTimeTagPositionAutomatic() {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setTimeTagPositionAutomatic(lock);
}

int TriggerController::getSequenceTagPosition() {
  Lock lock(mImpl->mTrigger);
  return mImpl->mTrigger.getSequenceTagPosition(lock);
}

void TriggerController::setSequenceTagPosition(int position) {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setSequenceTagPosition(lock, position);
}

void TriggerController::setSequenceTagPositionAutomatic() {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setSequenceTagPositionAutomatic(lock);
}

packet::TagFormat TriggerController::getTimeTagFormat() const {
  // Always reports the 10 ns timestamp format.
  return packet::TagFormat(packet::TagType::Timestamp, packet::TagFormat::FORMAT_TIME_10NS);
}

// Throws ConfigError for any tag type other than Timestamp and for the two microsecond formats.
// Any other timestamp format passes the checks.
void TriggerController::setTimeTagFormat(const packet::TagFormat& format) const {
  if (format.type != packet::TagType::Timestamp) {
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError,
                                 "Unsupported TagType: " + std::to_string(static_cast<int>(format.type)));
  }
  if (format.format == packet::TagFormat::FORMAT_TIME_US) {
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError,
                                 std::string("Unsupported time tag format: FORMAT_TIME_US"));
  }
  if (format.format == packet::TagFormat::FORMAT_TIME_US_CRC) {
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError,
                                 std::string("Unsupported time tag format: FORMAT_TIME_US_CRC"));
  }
}

std::pair<TriggerController::Nanoseconds, TriggerController::Nanoseconds>
TriggerController::getLatencyDistributionRange() {
  Lock lock(mImpl->mTrigger);
  return mImpl->mTrigger.getLatencyDistributionRange(lock);
}

void TriggerController::setLatencyDistributionRange(Nanoseconds minimum, Nanoseconds maximum) {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.setLatencyDistributionRange(lock, minimum, maximum);
}

std::uint32_t TriggerController::getBucketCount() {
  Lock lock(mImpl->mTrigger);
  return mImpl->mTrigger.getLatencyDistribution(lock).mBucketCount;
}

// The distribution's bucket width is cast to a signed 64-bit count of nanoseconds.
TriggerController::Nanoseconds TriggerController::getBucketWidth() {
  Lock lock(mImpl->mTrigger);
  return Nanoseconds(static_cast<std::int64_t>(mImpl->mTrigger.getLatencyDistribution(lock).mBucketWidth));
}

TriggerController::Nanoseconds TriggerController::getSnapshotInterval() const { return mImpl->mSnapshotInterval; }

// The trigger is given the new interval together with the current time. The cached copy, which the
// counter conversions read as the interval duration, is set only after that call returns.
void TriggerController::setSnapshotInterval(Nanoseconds interval) {
  {
    Lock lock(mImpl->mTrigger);
    mImpl->mTrigger.setSnapshotInterval(lock, interval, Impl::Clock::now());
  }
  mImpl->mSnapshotInterval = interval;
}

std::int64_t TriggerController::getSnapshotBufferLength() {
  Lock lock(mImpl->mTrigger);
  return mImpl->mSnapshotBufferLength;
}

void TriggerController::setSnapshotBufferLength(std::int64_t length) {
  // The range is checked before the lock is taken, so an invalid length throws without touching
  // the rings or the trigger. For example, 0 throws, as does any value above
  // kMaxSnapshotBufferLength, while 1 keeps a single window.
  if (length < 1 || length > kMaxSnapshotBufferLength) {
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError, "Invalid snapshot buffer length: " + std::to_string(length));
  }
  Lock lock(mImpl->mTrigger);
  mImpl->mSnapshotBufferLength = static_cast<std::uint32_t>(length);
  // circular_buffer drops the newest entries when it shrinks: the oldest stay.
  mImpl->mIntervalSnapshots.set_capacity(static_cast<std::size_t>(length));
  mImpl->mCumulativeSnapshots.set_capacity(static_cast<std::size_t>(length));
  // The trigger's history length follows the rings' capacity, so both bound the same number of
  // windows.
  mImpl->mTrigger.setHistoryLength(lock, static_cast<std::size_t>(length));
}

// The rings and the trigger's counters are cleared under one lock. No window can close between the
// two steps and leave a ring entry from before the clear.
void TriggerController::clearCounters() {
  Lock lock(mImpl->mTrigger);
  mImpl->mIntervalSnapshots.clear();
  mImpl->mCumulativeSnapshots.clear();
  mImpl->mTrigger.clearCounters(lock);
}

void TriggerController::startCapture() {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.startCapture(lock);
}

void TriggerController::stopCapture() {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.stopCapture(lock);
}

void TriggerController::clearCapture() {
  Lock lock(mImpl->mTrigger);
  mImpl->mTrigger.clearCapture(lock);
}

// Detaches during finalisation; the later destructor call then finds mAttached false and returns.
void TriggerController::do_finalize() { mImpl->detach(); }

}  // namespace Calverin
