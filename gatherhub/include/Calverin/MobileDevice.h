#pragma once

#include <Calverin/Command.h>
#include <Calverin/DeviceAvailability.h>
#include <Calverin/DeviceCapabilities.h>
#include <Calverin/DeviceInfo.h>
#include <Calverin/DeviceLock.h>
#include <Calverin/HeartbeatRecord.h>
#include <Calverin/HeartbeatReport.h>
#include <Calverin/HeartbeatSettings.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/LogEntry.h>
#include <Calverin/NetworkInterface.h>
#include <Calverin/ScenarioResultObject.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class Scenario;

// The daemon's model of one test device, identified by its uuid. Shared by the device
// server's thread, which applies what the device reports, and the RPC thread, which
// serves clients. Its state and its command queue each have a mutex of their own; the
// two are never held together.
class MobileDevice {
 public:
  // More commands than this wait for no device: the queue refuses them (and logs).
  static constexpr std::size_t kMaxQueuedCommands = 1024;
  // A device keeps at most this many network-interface records.
  static constexpr std::size_t kMaxNetworkInterfaces = 64;
  // Daemon version number the test app is told about.
  static constexpr std::uint64_t kHeartbeatVersion = 20210706;

  using Outcome = std::function<void(std::future<void>)>;

  explicit MobileDevice(std::string uuid);
  virtual ~MobileDevice();

  MobileDevice(const MobileDevice&) = delete;
  MobileDevice& operator=(const MobileDevice&) = delete;

  // The uuid the device was created with; it never changes.
  const std::string& getUuid() const;

  // What the device reports (device server thread). Each overload takes only its own
  // variables: integers 6, 7, 10; texts 9, 11, 14-17, 21, 25; durations 4, 5, 8, 19, 23.
  // Any other variable is a programming error and stops the program.
  void setParameter(MobileDeviceVariables variable, std::int64_t value);
  void setParameter(MobileDeviceVariables variable, const std::string& value);
  void setParameter(MobileDeviceVariables variable, std::chrono::nanoseconds value);
  void setIPv4Address(const IPv4Address& address);
  void setLogEntries(const std::vector<LogEntry>& entries);
  void setCapability(bool DeviceCapabilities::*flag, bool value);
  // The first interface record that `match` accepts; else the record `make` gives, appended,
  // while the device has fewer than kMaxNetworkInterfaces; else null (the first refusal of a
  // device is logged). Neither function may call the device or log.
  std::shared_ptr<const NetworkInterface> findOrAddNetworkInterface(
      const std::function<bool(const NetworkInterface&)>& match, const std::function<NetworkInterface()>& make);
  // Lists `updated` in the place of `current`; nothing when `current` is not listed.
  void replaceNetworkInterface(const std::shared_ptr<const NetworkInterface>& current,
                               std::shared_ptr<NetworkInterface> updated);

  // Counts one heartbeat, introduces the daemon to a device that asks for it, and
  // recomputes the availability.
  void applyHeartbeat(const HeartbeatReport& report);
  // The time between writing a connection's reply and the arrival of the device's next
  // message on it; a short one arms a clock sample from the device's next "localtime".
  void recordReplyRoundTrip(std::int64_t arrival, std::int64_t replyTime);
  // Moves the results of one run onto the daemon's clock (whole seconds) and stores them.
  void correctResults(const ScenarioResultObject& results);

  // Copies taken under the device's mutex.
  DeviceInfo deviceInfo() const;
  HeartbeatSettings heartbeatSettings() const;
  HeartbeatRecord heartbeatRecord() const;
  std::int64_t timeOffset() const;  // ns, daemon clock minus device clock
  DeviceCapabilities capabilities() const;
  // The interface records, shared: a listed record is never changed.
  NetworkInterfaceList networkInfo() const;
  bool isAcquainted() const;
  // "timestamp: <t> level: <l> message: <m>\n" per entry.
  std::string getLogText() const;
  std::string osVersionText() const;
  // The stored results of a run; null (and an empty entry) when there are none.
  std::shared_ptr<ScenarioResultObject> scenarioResult(std::int32_t scenarioId);

  // Recomputed first, as of now or of the given system-clock time.
  DeviceAvailability getAvailability();
  DeviceAvailability getAvailability(std::int64_t now);

  // Locking by a client's object (RPC thread). lock returns at once for the holder;
  // otherwise it logs whether the device's OS is supported, takes the lock (LockedException
  // when another object holds it) and brings the availability up to date. unlock gives the
  // lock back (NotLockedException, LockedException, and nothing changes), then drops every
  // queued command and the start confirmation.
  void lock(const MobileDeviceOwner& owner);
  void unlock(const MobileDeviceOwner& owner);
  const DeviceLock& deviceLock() const;

  // Commands for the device, carried by its next contacts. A SET's value is taken over
  // once the device has accepted it.
  void setHeartbeatInterval(std::int64_t interval);
  // Both complete `outcome` with the device's answer (its refusal a HeartbeatError), after
  // the model has taken an accepted value over.
  void setHeartbeatMaxFailcount(std::int64_t count, Outcome outcome);
  void setAbortDetectionInterval(std::int64_t interval, Outcome outcome);
  void setLogLevel(LogLevel level);
  // The scenario travels shared, so that it outlives the object that queued it until its
  // command is written or dropped. Its duration is read first (and its error thrown,
  // nothing queued).
  void setScenario(std::shared_ptr<Scenario> scenario, Outcome outcome);
  // startTime on the daemon's clock; the device receives it on its own clock.
  void startScenario(std::int64_t startTime, Outcome outcome);
  void requestLog(Outcome outcome);
  void clearLog();
  void requestResults(Outcome outcome);
  void clearResults();
  void requestNetworkInfo();

  // The longest run of one command type at the front of the queue, removed from it.
  std::vector<std::shared_ptr<Command>> takeCommands();
  // Drops every queued command without completing it.
  void clearCommands();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// A test app of at least 2.12.90 (major, minor, patch, build) understands "gatherhub-info".
bool isAppVersionAtLeast(const std::array<std::int32_t, 4>& parts);

}  // namespace Calverin
