// Heartbeat bookkeeping and the availability that clients see.

#include "MobileDeviceImpl.h"

#include <Calverin/GHDaemon.h>
#include <Calverin/Logging/LogHelper.h>

namespace Calverin {

// Values outside the named cases print as "Unknown (<number>)".
std::ostream& operator<<(std::ostream& os, DeviceAvailability availability) {
  switch (availability) {
    case DeviceAvailability::Unavailable: return os << "Unavailable";
    case DeviceAvailability::Available: return os << "Available";
    case DeviceAvailability::Reserved: return os << "Reserved";
    case DeviceAvailability::Starting: return os << "Starting";
    case DeviceAvailability::Running: return os << "Running";
  }
  return os << "Unknown (" << static_cast<std::int32_t>(availability) << ")";
}

// Records the report, resets acquaintance when the device is asking to be contacted, and
// introduces the hub when a registered device is still unknown. Introduction is skipped while an
// earlier acquaintance sequence is still alive. Availability is recomputed at the end, after the
// state lock has been released.
void MobileDevice::applyHeartbeat(const HeartbeatReport& report) {
  bool introduce = false;
  {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    impl->heartbeat.appliedCount += 1;
    impl->heartbeat.lastReportedCount = report.heartbeatCount;
    impl->heartbeat.lastHeartbeatTime = report.receivedAt;
    impl->settings.reportedState = report.reportedState;
    if (report.reportedState == MobileDeviceState::TryContactRvp) {
      impl->acquainted = false;
      introduce = !impl->acquaintancePending();
    } else if (report.reportedState == MobileDeviceState::Registered && !impl->acquainted &&
               !impl->acquaintancePending()) {
      FV_LOG(WARNING) << "Device states it is registered, but we don't know anything about it!  Requesting information!";
      introduce = true;
    }
  }
  // Queueing takes the queue's mutex, never together with the state's.
  if (introduce) impl->scheduleAcquaintanceCommands();
  impl->updateAvailability(systemClockNow());
}

DeviceAvailability MobileDevice::getAvailability() { return impl->updateAvailability(systemClockNow()); }

DeviceAvailability MobileDevice::getAvailability(std::int64_t now) { return impl->updateAvailability(now); }

// Takes stateMutex itself, so callers must not hold it. A silent device that was Available or
// Reserved drops to Unavailable and stays there while silent. Otherwise the reported state picks
// the target; an Unknown state leaves it at Available.
DeviceAvailability MobileDevice::Impl::updateAvailability(std::int64_t now) {
  std::lock_guard<std::mutex> lock(stateMutex);
  // The silence limit is 60 heartbeat intervals: with a 1 s interval (1000000000 ns) it is 60 s.
  const std::int64_t silenceLimit = 60 * settings.heartbeatInterval;
  const bool silent = now - heartbeat.lastHeartbeatTime > silenceLimit;

  if ((availability == DeviceAvailability::Available || availability == DeviceAvailability::Reserved) && silent) {
    setAvailability(DeviceAvailability::Unavailable);
    return availability;
  }
  if (availability == DeviceAvailability::Unavailable && silent) return availability;
  if (availability == DeviceAvailability::Running && scheduledStart != std::numeric_limits<std::int64_t>::min() &&
      now > scheduledStart + scenarioDurationSeconds * 1000000000 + silenceLimit) {
    setAvailability(DeviceAvailability::Unavailable);
    scheduledStart = std::numeric_limits<std::int64_t>::min();
    return availability;
  }

  DeviceAvailability target = DeviceAvailability::Available;
  switch (settings.reportedState) {
    case MobileDeviceState::Unknown:
      FV_LOG(WARNING) << "Unknown device state, cannot do anything!";
      break;
    case MobileDeviceState::Registered:
      // A locked device counts as Running only after its start was confirmed; otherwise it is
      // Reserved, and an unlocked device is Available.
      if (deviceLock.isLocked()) target = startConfirmed ? DeviceAvailability::Running : DeviceAvailability::Reserved;
      break;
    case MobileDeviceState::Armed:
    case MobileDeviceState::ScenarioRunning:
      target = DeviceAvailability::Running;
      // Clearing the flag means that once the device reports Registered again, a held lock gives
      // Reserved, not Running.
      startConfirmed = false;
      break;
    default:
      break;
  }
  if (target != availability) setAvailability(target);
  return availability;
}

// Callers hold stateMutex; this only logs the change and stores it.
void MobileDevice::Impl::setAvailability(DeviceAvailability value) {
  FV_LOG(INFO) << "Device moves from state <" << availability << "> to <" << value << ">";
  availability = value;
}

}  // namespace Calverin
