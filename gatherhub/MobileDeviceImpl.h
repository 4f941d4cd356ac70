#pragma once

// The state of one device model, shared by the sources that implement its parts.

#include <Calverin/MobileDevice.h>

#include <boost/circular_buffer.hpp>

#include <deque>
#include <limits>
#include <map>
#include <mutex>

namespace Calverin {

struct MobileDevice::Impl {
  explicit Impl(std::string id);

  // Queue primitives; each holds commandsMutex only. enqueue refuses (and logs) a
  // command beyond kMaxQueuedCommands.
  bool enqueue(std::shared_ptr<Command> command);
  // A command whose accepted answer runs onSuccess, then tells the outcome (both optional).
  template <typename T>
  void send_async(CommandType type, MobileDeviceVariables variable, T value, std::function<void()> onSuccess,
                  Outcome outcome = Outcome());
  // A SET of one heartbeat setting, taken into `field` once the device accepts it.
  void sendSetting(MobileDeviceVariables variable, std::int64_t value, std::int64_t HeartbeatSettings::*field,
                   Outcome outcome = Outcome());
  void scheduleAcquaintanceCommands();
  bool acquaintancePending() const;  // under stateMutex

  DeviceAvailability updateAvailability(std::int64_t now);
  void setAvailability(DeviceAvailability value);  // under stateMutex
  // Logs whether the device's OS is supported.
  void checkOS();

  const std::string uuid;
  std::deque<std::shared_ptr<Command>> commands;
  mutable std::mutex commandsMutex;
  std::map<std::int32_t, std::shared_ptr<ScenarioResultObject>> results;
  std::vector<LogEntry> logEntries;
  DeviceInfo info;
  HeartbeatSettings settings;
  HeartbeatRecord heartbeat;
  DeviceAvailability availability = DeviceAvailability::Available;
  mutable std::mutex stateMutex;
  std::int64_t offsetStep = 1000000000;
  std::int64_t roundTripBound = std::numeric_limits<std::int64_t>::max();
  std::int64_t lastRoundTrip = 0;
  std::int64_t lastReplyTime = 0;
  bool samplePending = false;
  boost::circular_buffer<std::int64_t> clockSamples{61};
  std::vector<std::int64_t> sortedSamples;
  bool acquainted = false;
  bool startConfirmed = false;
  std::int64_t scenarioDurationSeconds = 0;
  std::int64_t scheduledStart = std::numeric_limits<std::int64_t>::min();
  DeviceCapabilities capabilities;
  bool interfaceLimitLogged = false;
  // The commands of the acquaintance in flight: while any of them is queued or sent and
  // not yet completed, a device asking again is not introduced again.
  std::vector<std::weak_ptr<Command>> acquaintance;
  DeviceLock deviceLock;
};

template <typename T>
void MobileDevice::Impl::send_async(CommandType type, MobileDeviceVariables variable, T value,
                                    std::function<void()> onSuccess, Outcome outcome) {
  enqueue(Command::Make<T>(type, variable, std::move(value), [onSuccess, outcome](std::future<void> answer) {
    std::promise<void> told;
    try {
      answer.get();
      if (onSuccess) onSuccess();
      told.set_value();
    } catch (...) {
      told.set_exception(std::current_exception());
    }
    if (outcome) outcome(told.get_future());
  }));
}

}  // namespace Calverin
