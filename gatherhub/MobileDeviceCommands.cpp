// The queue of commands that wait for the device's next contact.

#include "MobileDeviceImpl.h"

#include <Calverin/GHDaemon.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/Scenario.h>

namespace Calverin {

namespace {
using V = MobileDeviceVariables;
using T = CommandType;
}  // namespace

// The queue is capped at kMaxQueuedCommands; once full, the command is logged, false is returned,
// and the command is released when this function returns.
bool MobileDevice::Impl::enqueue(std::shared_ptr<Command> command) {
  {
    std::lock_guard<std::mutex> lock(commandsMutex);
    if (commands.size() < kMaxQueuedCommands) {
      commands.push_back(std::move(command));
      return true;
    }
  }
  // Dropped outside the lock: its completion (a promise) may wake a waiter.
  FV_LOG(WARNING) << "Device " << Logging::LogText(uuid) << " has " << kMaxQueuedCommands << " commands queued; dropping "
                  << ToString(command->variable());
  return false;
}

// acquaintance holds weak references, so the sequence counts as pending while any of its commands
// is still alive in the queue or in flight.
bool MobileDevice::Impl::acquaintancePending() const {
  for (const auto& command : acquaintance) {
    if (!command.expired()) return true;
  }
  return false;
}

// Introduces the hub to the device. The sequence first sets a 1 s heartbeat interval and marks the
// device acquainted once that set succeeds. It then reads back the device's settings, info, clock,
// address and capabilities. A final Nop that succeeds forces Available and recomputes
// availability.
void MobileDevice::Impl::scheduleAcquaintanceCommands() {
  std::vector<std::shared_ptr<Command>> sequence;
  sequence.push_back(Command::Make<long>(T::Set, V::HeartbeatInterval, 1000000000L, [this](std::future<void> answer) {
    try {
      answer.get();
      std::lock_guard<std::mutex> lock(stateMutex);
      settings.heartbeatInterval = 1000000000;
      acquainted = true;
    } catch (...) {
    }
  }));
  sequence.push_back(Command::Make<long>(T::Get, V::HeartbeatInterval, 0L));
  sequence.push_back(Command::Make<long>(T::Get, V::MaxHeartbeatFailCount, 0L));
  for (V variable : {V::DeviceOs, V::DeviceOsVersion, V::DeviceGivenName, V::DeviceType}) {
    sequence.push_back(Command::Make<const char*>(T::Get, variable, ""));
  }
  sequence.push_back(Command::Make<long>(T::Get, V::BatteryLevel, 0L));
  sequence.push_back(Command::Make<const char*>(T::Get, V::AppVersion, ""));
  sequence.push_back(Command::Make<long>(T::Get, V::LocalTime, 0L));
  sequence.push_back(Command::Make<const char*>(T::Get, V::DeviceIPv4, ""));
  sequence.push_back(Command::Make<const char*>(T::Get, V::Capabilities, ""));
  sequence.push_back(Command::Make<long>(T::Nop, V::BatteryLevel, 0L, [this](std::future<void> answer) {
    try {
      answer.get();
    } catch (...) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      setAvailability(DeviceAvailability::Available);
    }
    updateAvailability(systemClockNow());
  }));
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // The weak references are stored before queueing, so a heartbeat arriving in between already
    // sees the sequence as pending; this takes stateMutex, so callers must not hold it.
    acquaintance.assign(sequence.begin(), sequence.end());
  }
  for (auto& command : sequence) enqueue(std::move(command));
}

// The local setting changes only in the callback passed to send_async with the sent value, not
// when the command is queued.
void MobileDevice::Impl::sendSetting(MobileDeviceVariables variable, std::int64_t value,
                                     std::int64_t HeartbeatSettings::*field, Outcome outcome) {
  send_async<long>(
      T::Set, variable, value,
      [this, value, field] {
        std::lock_guard<std::mutex> lock(stateMutex);
        settings.*field = value;
      },
      std::move(outcome));
}

void MobileDevice::setHeartbeatInterval(std::int64_t interval) {
  impl->sendSetting(V::HeartbeatInterval, interval, &HeartbeatSettings::heartbeatInterval);
}

void MobileDevice::setHeartbeatMaxFailcount(std::int64_t count, Outcome outcome) {
  impl->sendSetting(V::MaxHeartbeatFailCount, count, &HeartbeatSettings::maxFailCount, std::move(outcome));
}

void MobileDevice::setAbortDetectionInterval(std::int64_t interval, Outcome outcome) {
  impl->sendSetting(V::AbortDetectionInterval, interval, &HeartbeatSettings::abortDetectionInterval,
                    std::move(outcome));
}

void MobileDevice::setLogLevel(LogLevel level) {
  impl->send_async<LogLevel>(T::Set, V::DebugLevel, level, [this, level] {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    impl->settings.logLevel = level;
  });
}

void MobileDevice::setScenario(std::shared_ptr<Scenario> scenario, Outcome outcome) {
  {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    impl->startConfirmed = false;
  }
  // Truncated to whole seconds: a 90.5 s scenario counts as 90.
  const std::int64_t seconds = scenario->getDuration() / 1000000000;
  {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    impl->scenarioDurationSeconds = seconds;
  }
  Impl* d = impl.get();
  impl->send_async<std::shared_ptr<Scenario>>(
      T::Set, V::ScenarioDescription, std::move(scenario), nullptr, [d, outcome](std::future<void> answer) {
        std::exception_ptr error;
        try {
          answer.get();
        } catch (...) {
          error = std::current_exception();
        }
        std::promise<void> told;
        if (error) {
          told.set_exception(error);
        } else {
          told.set_value();
        }
        if (outcome) outcome(told.get_future());
        if (error) d->updateAvailability(systemClockNow());
      });
}

void MobileDevice::startScenario(std::int64_t startTime, Outcome outcome) {
  std::int64_t offset = 0;
  {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    offset = impl->settings.timeOffset;
    impl->startConfirmed = false;
  }
  // The start is converted to the device's clock: a start of 1000000000 with an offset of 200
  // becomes 999999800.
  const std::int64_t deviceStart = startTime - offset;
  FV_LOG(INFO) << "Will start device at " << deviceStart << " (offset = " << offset << ")";
  impl->updateAvailability(systemClockNow());
  Impl* d = impl.get();
  // On failure the start flags are cleared before outcome is told. On success outcome is told
  // first, then the start is marked confirmed and availability is recomputed.
  const auto answered = [d, startTime, outcome](std::future<void> answer) {
    try {
      answer.get();
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        d->startConfirmed = false;
        d->scheduledStart = std::numeric_limits<std::int64_t>::min();
      }
      d->updateAvailability(systemClockNow());
      std::promise<void> failed;
      failed.set_exception(std::current_exception());
      if (outcome) outcome(failed.get_future());
      return;
    }
    std::promise<void> done;
    done.set_value();
    if (outcome) outcome(done.get_future());
    {
      std::lock_guard<std::mutex> lock(d->stateMutex);
      d->startConfirmed = true;
      d->scheduledStart = startTime;
    }
    d->updateAvailability(systemClockNow());
  };
  impl->send_async<long>(T::Set, V::ScenarioStartTime, deviceStart, nullptr, answered);
}

void MobileDevice::requestLog(Outcome outcome) {
  impl->send_async<const char*>(T::Get, V::LogFile, "", nullptr, std::move(outcome));
}

// The local entries are cleared at once, even if the device never receives the command or the
// queue was full.
void MobileDevice::clearLog() {
  impl->enqueue(Command::Make<const char*>(T::Set, V::LogFile, ""));
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  impl->logEntries.clear();
}

void MobileDevice::requestResults(Outcome outcome) {
  impl->send_async<EmptyArrayList>(T::Get, V::ResultList, EmptyArrayList(), nullptr, std::move(outcome));
}

void MobileDevice::clearResults() {
  impl->enqueue(Command::Make<EmptyArrayList>(T::Set, V::ResultList, EmptyArrayList()));
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  impl->results.clear();
}

void MobileDevice::requestNetworkInfo() {
  impl->enqueue(Command::Make<const char*>(T::Get, V::NetworkInfo, ""));
}

// Takes only the leading run of commands that share the first command's type: Get, Get, Set, Get
// gives the two Gets, and the Set waits for the next call.
std::vector<std::shared_ptr<Command>> MobileDevice::takeCommands() {
  std::lock_guard<std::mutex> lock(impl->commandsMutex);
  std::vector<std::shared_ptr<Command>> taken;
  if (impl->commands.empty()) return taken;
  const CommandType type = impl->commands.front()->type();
  while (!impl->commands.empty() && impl->commands.front()->type() == type) {
    taken.push_back(std::move(impl->commands.front()));
    impl->commands.pop_front();
  }
  return taken;
}

// The dropped commands are destroyed after the lock is released, when dropped leaves scope, so any
// completion they trigger runs without commandsMutex held.
void MobileDevice::clearCommands() {
  std::deque<std::shared_ptr<Command>> dropped;
  {
    std::lock_guard<std::mutex> lock(impl->commandsMutex);
    dropped.swap(impl->commands);
  }
}

}  // namespace Calverin
