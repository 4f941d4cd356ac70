#pragma once

#include <Calverin/DeviceAvailability.h>
#include <Calverin/DeviceCapabilities.h>
#include <Calverin/MobileDevice.h>
#include <Calverin/MobileDeviceOwner.h>
#include <Calverin/NetworkInterface.h>
#include <Calverin/OSSupport.h>
#include <Calverin/RPC/ServerObject.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace Calverin {

class RPCHTTPClient;
class RPCLatencyBasic;
class RPCLatencyDistribution;
class RPCNetworkInfoMonitor;
class RPCStream;
class RPCTriggerBasic;

// A client's remote object of one device: one per client session and device, all of
// them over the same shared device model. The reading operations copy what the model
// holds; the lock and the heartbeat settings go through the model. RPC thread only.
class RPCMobileDevice : public RPC::ServerObject<RPCMobileDevice>, public MobileDeviceOwner {
 public:
  using Completion = std::function<void(std::future<void>)>;
  using StartCompletion = std::function<void(std::future<long>)>;
  using LogCompletion = std::function<void(std::future<std::string>)>;

  // Registers with the daemon's RPC server under "Calverin::RPCMobileDevice_<n>".
  RPCMobileDevice(std::shared_ptr<MobileDevice> device, std::string userText);
  // Gives the device's lock back when it holds it.
  ~RPCMobileDevice() override;

  RPCMobileDevice(const RPCMobileDevice&) = delete;
  RPCMobileDevice& operator=(const RPCMobileDevice&) = delete;

  // The user text the creating client gave.
  const std::string& getUser() const override;
  std::string getUserName() const;

  std::string getDeviceId() const;
  std::string getAppVersion() const;
  std::string getGivenName() const;
  std::string getDeviceType() const;
  OsType getOsType() const;
  // The reported version for an OS not known yet; else the supported version's name, or
  // the reported text with " (Unsupported)".
  std::string getOsVersion() const;
  std::int64_t getBatteryLevel() const;
  std::string getIPv4Address() const;
  NetworkInterfaceList getNetworkInfo() const;
  DeviceCapabilities getCapabilities() const;
  std::int64_t getHeartbeatCount() const;
  std::int64_t getHeartbeatLastTimestamp() const;
  std::int64_t getHeartbeatInterval() const;
  std::int64_t getHeartbeatMaxFailCount() const;
  std::int64_t getAbortDetectionInterval() const;
  LogLevel getLogLevel() const;
  // Brought up to date first: two calls in a row may differ.
  DeviceAvailability getState() const;

  // True when any client's object holds the device's lock.
  bool isLocked() const;
  bool isLockOwner() const;
  // The holder's user text; NotLockedException when nobody holds it.
  std::string getLockOwner() const;
  // true takes the lock, false gives it back (returning normally when nobody held it);
  // Communication::DeviceAlreadyLocked with the holder's text when another object holds it.
  void lock(bool wish);
  // false, changing nothing, when whether the device is locked differs from `expected`;
  // else lock(wish): true on success, false when another object holds the lock.
  bool tryLock(bool wish, bool expected);

  // Below one second: Communication::InvalidConfig. Queued; the model takes the value once
  // the device has accepted it.
  void setHeartbeatInterval(std::int64_t interval);
  // Both complete `done` on the RPC thread once the device has answered, and never throw: a
  // refused variable as Communication::ConfigError; another failure, a dropped command or no
  // answer within 60 heartbeat intervals as Communication::TechnicalError.
  void setHeartbeatMaxFailCount(std::int64_t count, Completion done);
  void setAbortDetectionInterval(std::int64_t interval, Completion done);

  // Running a test. Each operation but getLog needs this object to hold the device's lock:
  // Communication::DeviceNotLocked when nobody holds it, DeviceAlreadyLocked with the
  // holder's text when another object does. The asynchronous ones never throw: every
  // refusal and every outcome of the device goes to `done`, once, on the RPC thread (a
  // dropped command or a device silent for 60 heartbeat intervals as TechnicalError).
  //
  // Validates the scenario (ConfigError with the reason) and sends it to the device;
  // refused while the device runs a test (InProgressError) or is unavailable.
  void prepare(Completion done);
  // Clears the results and has the device start at now + heartbeat interval + 4 s, the
  // time `done` is given; refused while unavailable, starting or running.
  void start(StartCompletion done);
  // The same at the given system-clock time, without an answer: throws the refusals; a
  // later failure of the device is only logged.
  void scheduleStart(std::int64_t startTime);
  // Fetches the device's results and hands those of the scenario's current identifier to
  // its test objects.
  void getResult(Completion done);
  void clearResult();
  // The device's log as text; needs no lock.
  void getLog(LogCompletion done);
  void clearLog();
  // Queued; the model takes the level once the device has accepted it.
  void setLogLevel(LogLevel level);

  // The scenario: its duration (what a trigger without a duration throws) and its objects.
  std::int64_t getScenarioDuration() const;
  void setScenarioDuration(std::int64_t duration);
  std::shared_ptr<RPCHTTPClient> addHTTPClient();
  std::shared_ptr<RPCStream> addStream();
  std::shared_ptr<RPCTriggerBasic> addTrigger();
  std::shared_ptr<RPCLatencyBasic> addLatencyBasic();
  std::shared_ptr<RPCLatencyDistribution> addLatencyDistribution();
  // Communication::NotAllowed when the scenario has one already.
  std::shared_ptr<RPCNetworkInfoMonitor> addNetworkInfoMonitor();

 private:
  // DeviceNotLocked or DeviceAlreadyLocked unless this object holds the lock.
  void requireLock() const;

  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
