/*
 * Serves one client's view of a mobile device. The getters read the shared device model, and lock
 * and tryLock manage the device lock. Commands that must wait for the device go through
 * Impl::awaitAnswer: it registers a reply with a deadline at the daemon's DeviceAnswers and hands
 * the resulting completion to the model. That reply turns a device failure into a client error,
 * and on success passes what a success function gives to the caller's completion. prepare, start
 * and getResult report failed lock and state checks through the completion rather than by
 * throwing. Each object owns its own Scenario, which prepare sends to the device and getResult
 * fills with results.
 */
#include <Calverin/RPCMobileDevice.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/DeviceAnswers.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/HeartbeatVariableError.h>
#include <Calverin/RPCHTTPClient.h>
#include <Calverin/RPCLatencyBasic.h>
#include <Calverin/RPCLatencyDistribution.h>
#include <Calverin/RPCNetworkInfoMonitor.h>
#include <Calverin/RPCStream.h>
#include <Calverin/RPCTriggerBasic.h>
#include <Calverin/Scenario.h>
#include <Calverin/ValidationFailedException.h>
#include <Calverin/ThrowLog.h>

#include <type_traits>
#include <utility>

namespace Calverin {

namespace {

// What a client receives of the device model's failures in the heartbeat setters.
void rethrowAsClientError() {
  // Must only be called while an exception is being handled, because the bare throw rethrows it.
  // Handlers are tried in order, so HeartbeatVariableError is matched before HeartbeatError.
  // Variable and validation errors become ConfigError; other heartbeat errors become
  // TechnicalError with their message, and anything else becomes TechnicalError without one.
  try {
    throw;
  } catch (const HeartbeatVariableError& e) {
    GH_THROW(ConfigError, std::string(e.what()));
  } catch (const HeartbeatError& e) {
    GH_THROW(TechnicalError, std::string(e.what()));
  } catch (const ValidationFailedException& e) {
    GH_THROW(ConfigError, std::string(e.what()));
  } catch (...) {
    GH_THROW(TechnicalError);
  }
}

// Calls `done` with what `produce` gives, or with the error it throws.
template <typename R, typename Produce>
void deliver(const std::function<void(std::future<R>)>& done, Produce produce) {
  // If produce throws, the exception goes into the future, so done is called whether produce
  // returns or throws.
  std::promise<R> outcome;
  try {
    if constexpr (std::is_void<R>::value) {
      produce();
      outcome.set_value();
    } else {
      outcome.set_value(produce());
    }
  } catch (...) {
    outcome.set_exception(std::current_exception());
  }
  done(outcome.get_future());
}

template <typename R>
void deliverError(const std::function<void(std::future<R>)>& done, std::exception_ptr error) {
  // Used for failures found before anything is sent: done gets a future that holds error.
  std::promise<R> outcome;
  outcome.set_exception(error);
  done(outcome.get_future());
}

// The reply of a command that waits for the device (RPC thread): the device's refusal as a
// client error; on success what `succeed` gives.
template <typename R, typename Succeed>
DeviceAnswers::Reply clientReply(std::function<void(std::future<R>)> done, Succeed succeed) {
  // The lambda keeps copies of done and succeed because DeviceAnswers calls it later. answer.get()
  // rethrows the device's error, rethrowAsClientError translates it, and deliver puts the
  // translated error into done's future; succeed runs only when the device reported success.
  return [done, succeed](std::future<void> answer) {
    deliver<R>(done, [&answer, &succeed]() -> R {
      try {
        answer.get();
      } catch (...) {
        rethrowAsClientError();
      }
      return succeed();
    });
  };
}

// 4000000000 ns is 4 s. start adds this to the heartbeat interval.
constexpr std::int64_t kStartDelay = 4000000000;  // ns between the command and the start

}  // namespace

struct RPCMobileDevice::Impl {
  Impl(std::shared_ptr<MobileDevice> model, std::string user) : mDevice(std::move(model)), mUser(std::move(user)) {}

  // A silent device gives up the wait after this many of its heartbeat intervals.
  static constexpr std::int64_t kAnswerIntervals = 60;

  // Has `send` queue the command with a completion that answers `done`, once, whatever
  // happens to the command; a failure of `send` itself is answered the same way. On the
  // device's success `done` gets what `succeed` gives.
  template <typename R, typename Send, typename Succeed>
  void awaitAnswer(std::function<void(std::future<R>)> done, Send send, Succeed succeed) {
    // Example: a heartbeat interval of 1000000000 ns, the smallest setHeartbeatInterval accepts,
    // gives a deadline 60 s after now.
    const auto wait = std::chrono::nanoseconds(kAnswerIntervals * mDevice->heartbeatSettings().heartbeatInterval);
    const Completion answer = GHDaemon::Instance().deviceAnswers().await(clientReply<R>(std::move(done), succeed),
                                                                         DeviceAnswers::Clock::now() + wait);
    try {
      // If send throws, the same completion receives the error, so the caller's done is still
      // answered through clientReply and gets a translated client error.
      send(answer);
    } catch (...) {
      std::promise<void> failed;
      failed.set_exception(std::current_exception());
      answer(failed.get_future());
    }
  }

  template <typename Send>
  void awaitAnswer(Completion done, Send send) {
    // The void form: on success done gets an empty value.
    awaitAnswer<void>(std::move(done), send, [] {});
  }

  // Clears the results, then queues the start; `told` learns the device's answer.
  void do_start(std::int64_t startTime, const Completion& told) {
    // Results of an earlier run are cleared before the new start is queued.
    mDevice->clearResults();
    mDevice->startScenario(startTime, told);
  }

  const std::shared_ptr<MobileDevice> mDevice;
  // Every RPCMobileDevice gets its own fresh scenario when it is constructed.
  const std::shared_ptr<Scenario> mScenario = Scenario::Create();
  const std::string mUser;
};

RPCMobileDevice::RPCMobileDevice(std::shared_ptr<MobileDevice> device, std::string userText)
    : RPC::ServerObject<RPCMobileDevice>(GHDaemon::Instance()),
      mImpl(new Impl(std::move(device), std::move(userText))) {
  FV_LOG(TRACE) << "RPCMobileDevice:142: RPCMobileDevice";
}

RPCMobileDevice::~RPCMobileDevice() {
  // Only the lock owner releases the device lock. Errors are logged instead of thrown, because the
  // exception would leave a destructor.
  if (!isLockOwner()) return;
  FV_LOG(TRACE) << "~RPCMobileDevice: so unlocking...";
  try {
    mImpl->mDevice->unlock(*this);
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "~RPCMobileDevice: " << e.what();
  }
}

const std::string& RPCMobileDevice::getUser() const { return mImpl->mUser; }

std::string RPCMobileDevice::getUserName() const { return mImpl->mUser; }

std::string RPCMobileDevice::getDeviceId() const { return mImpl->mDevice->getUuid(); }

std::string RPCMobileDevice::getAppVersion() const { return mImpl->mDevice->deviceInfo().appVersion; }

std::string RPCMobileDevice::getGivenName() const { return mImpl->mDevice->deviceInfo().givenName; }

std::string RPCMobileDevice::getDeviceType() const { return mImpl->mDevice->deviceInfo().deviceType; }

OsType RPCMobileDevice::getOsType() const { return mImpl->mDevice->deviceInfo().osType; }

std::string RPCMobileDevice::getOsVersion() const { return mImpl->mDevice->osVersionText(); }

std::int64_t RPCMobileDevice::getBatteryLevel() const { return mImpl->mDevice->deviceInfo().batteryLevel; }

std::string RPCMobileDevice::getIPv4Address() const {
  return mImpl->mDevice->heartbeatSettings().ipv4Address.toString();
}

NetworkInterfaceList RPCMobileDevice::getNetworkInfo() const { return mImpl->mDevice->networkInfo(); }

DeviceCapabilities RPCMobileDevice::getCapabilities() const { return mImpl->mDevice->capabilities(); }

std::int64_t RPCMobileDevice::getHeartbeatCount() const { return mImpl->mDevice->heartbeatRecord().appliedCount; }

std::int64_t RPCMobileDevice::getHeartbeatLastTimestamp() const {
  return mImpl->mDevice->heartbeatRecord().lastHeartbeatTime;
}

std::int64_t RPCMobileDevice::getHeartbeatInterval() const {
  return mImpl->mDevice->heartbeatSettings().heartbeatInterval;
}

std::int64_t RPCMobileDevice::getHeartbeatMaxFailCount() const {
  return mImpl->mDevice->heartbeatSettings().maxFailCount;
}

std::int64_t RPCMobileDevice::getAbortDetectionInterval() const {
  return mImpl->mDevice->heartbeatSettings().abortDetectionInterval;
}

LogLevel RPCMobileDevice::getLogLevel() const { return mImpl->mDevice->heartbeatSettings().logLevel; }

DeviceAvailability RPCMobileDevice::getState() const { return mImpl->mDevice->getAvailability(); }

bool RPCMobileDevice::isLocked() const { return mImpl->mDevice->deviceLock().isLocked(); }

bool RPCMobileDevice::isLockOwner() const { return mImpl->mDevice->deviceLock().isOwner(*this); }

std::string RPCMobileDevice::getLockOwner() const { return mImpl->mDevice->deviceLock().ownerUser(); }

// true locks the device for this object and false unlocks it. A LockedException becomes
// DeviceAlreadyLocked, naming the holder.
void RPCMobileDevice::lock(bool wish) {
  try {
    if (wish) {
      mImpl->mDevice->lock(*this);
    } else {
      mImpl->mDevice->unlock(*this);
    }
  } catch (const NotLockedException&) {
    // Giving back a lock that nobody holds is no error.
  } catch (const LockedException& e) {
    GH_THROW(DeviceAlreadyLocked, e.holder());
  }
}

bool RPCMobileDevice::tryLock(bool wish, bool expected) {
  // Works like a compare-and-set on the locked flag. It returns false, changing nothing, when the
  // current state differs from expected or when another holder has the lock. Any other error from
  // lock propagates.
  if (isLocked() != expected) return false;
  try {
    lock(wish);
  } catch (const Communication::DeviceAlreadyLocked&) {
    return false;
  }
  return true;
}

void RPCMobileDevice::setHeartbeatInterval(std::int64_t interval) {
  // Intervals below 1 s (1000000000 ns) are refused before the model is touched. Unlike the other
  // two heartbeat setters, this one runs synchronously and throws its errors to the caller.
  if (interval < 1000000000) GH_THROW(InvalidConfig, interval);
  try {
    mImpl->mDevice->setHeartbeatInterval(interval);
  } catch (...) {
    rethrowAsClientError();
  }
}

void RPCMobileDevice::setHeartbeatMaxFailCount(std::int64_t count, Completion done) {
  // The model gets the completion built by awaitAnswer, so done runs when the device answers or
  // the wait ends.
  mImpl->awaitAnswer(std::move(done), [this, count](const Completion& answer) {
    mImpl->mDevice->setHeartbeatMaxFailcount(count, answer);
  });
}

void RPCMobileDevice::setAbortDetectionInterval(std::int64_t interval, Completion done) {
  mImpl->awaitAnswer(std::move(done), [this, interval](const Completion& answer) {
    mImpl->mDevice->setAbortDetectionInterval(interval, answer);
  });
}

// Two distinct errors: DeviceNotLocked when nobody holds the lock, and DeviceAlreadyLocked with
// the holder's user when someone else holds it.
void RPCMobileDevice::requireLock() const {
  if (!isLocked()) GH_THROW(DeviceNotLocked);
  if (!isLockOwner()) GH_THROW(DeviceAlreadyLocked, getLockOwner());
}

void RPCMobileDevice::prepare(Completion done) {
  // Every check failure, including the ConfigError made from a failed scenario validation, is
  // given to done instead of being thrown to the caller.
  try {
    requireLock();
    const DeviceAvailability state = getState();
    // Running refuses prepare but Starting does not; start refuses both.
    if (state == DeviceAvailability::Running) GH_THROW(InProgressError, std::string("Wandrel is already running a test"));
    if (state == DeviceAvailability::Unavailable) GH_THROW(DeviceUnavailable);
    try {
      mImpl->mScenario->validate(*mImpl->mDevice);
    } catch (const ValidationFailedException& e) {
      FV_LOG(ERROR) << "Scenario validation failed! " << Logging::LogText(e.what());
      GH_THROW(ConfigError, std::string(e.what()));
    }
  } catch (...) {
    deliverError(done, std::current_exception());
    return;
  }
  // This copy keeps the scenario alive while it is sent. Capturing it by reference is enough
  // because awaitAnswer calls send before it returns.
  const std::shared_ptr<Scenario> scenario = mImpl->mScenario;
  mImpl->awaitAnswer(std::move(done),
                     [this, &scenario](const Completion& answer) { mImpl->mDevice->setScenario(scenario, answer); });
}

void RPCMobileDevice::start(StartCompletion done) {
  std::int64_t startTime = 0;
  try {
    requireLock();
    const DeviceAvailability state = getState();
    if (state == DeviceAvailability::Unavailable) GH_THROW(DeviceUnavailable);
    if (state == DeviceAvailability::Starting || state == DeviceAvailability::Running) {
      GH_THROW(InProgressError, std::string("Wandrel is already running a test"));
    }
    // The start lies one heartbeat interval plus 4 s ahead. For example, at time T with a 5 s
    // interval it is T + 9 s.
    startTime = systemClockNow() + getHeartbeatInterval() + kStartDelay;
  } catch (...) {
    deliverError(done, std::current_exception());
    return;
  }
  // On success the client gets the computed start time.
  mImpl->awaitAnswer<long>(
      std::move(done), [this, startTime](const Completion& answer) { mImpl->do_start(startTime, answer); },
      [startTime]() -> long { return startTime; });
}

void RPCMobileDevice::scheduleStart(std::int64_t startTime) {
  // Unlike start, errors are thrown directly, only Starting and Running refuse the start, and the
  // device's answer is only logged.
  requireLock();
  const DeviceAvailability state = getState();
  if (state == DeviceAvailability::Starting || state == DeviceAvailability::Running) {
    GH_THROW(InProgressError, std::string("Wandrel is already running a test"));
  }
  mImpl->do_start(startTime, [](std::future<void> answer) {
    try {
      answer.get();
    } catch (...) {
      FV_LOG(ERROR) << "Caught exception at start scenario without callback";
    }
  });
}

void RPCMobileDevice::getResult(Completion done) {
  try {
    requireLock();
  } catch (...) {
    deliverError(done, std::current_exception());
    return;
  }
  // The answer may come after this object has gone: it holds the model, not the object.
  const std::shared_ptr<MobileDevice> device = mImpl->mDevice;
  // A weak pointer, so a pending answer does not keep the scenario alive. If the scenario has gone
  // when the answer arrives, the results are dropped.
  const std::weak_ptr<Scenario> scenario = mImpl->mScenario;
  mImpl->awaitAnswer<void>(
      std::move(done), [&device](const Completion& answer) { device->requestResults(answer); },
      [device, scenario] {
        // On the RPC thread, like every command that reads the test objects.
        if (const auto current = scenario.lock()) current->processResults(device->scenarioResult(current->id()));
      });
}

void RPCMobileDevice::clearResult() {
  requireLock();
  mImpl->mDevice->clearResults();
}

void RPCMobileDevice::getLog(LogCompletion done) {
  // Unlike clearLog and setLogLevel, fetching the log needs no lock. Capturing device by reference
  // in the send lambda is enough because send runs before awaitAnswer returns.
  const std::shared_ptr<MobileDevice> device = mImpl->mDevice;
  mImpl->awaitAnswer<std::string>(
      std::move(done), [&device](const Completion& answer) { device->requestLog(answer); },
      [device] { return device->getLogText(); });
}

void RPCMobileDevice::clearLog() {
  requireLock();
  mImpl->mDevice->clearLog();
}

void RPCMobileDevice::setLogLevel(LogLevel level) {
  requireLock();
  mImpl->mDevice->setLogLevel(level);
}

std::int64_t RPCMobileDevice::getScenarioDuration() const { return mImpl->mScenario->getDuration(); }

void RPCMobileDevice::setScenarioDuration(std::int64_t duration) { mImpl->mScenario->setDuration(duration); }

std::shared_ptr<RPCStream> RPCMobileDevice::addStream() { return mImpl->mScenario->addStream(); }

std::shared_ptr<RPCTriggerBasic> RPCMobileDevice::addTrigger() { return mImpl->mScenario->addTrigger(); }

std::shared_ptr<RPCHTTPClient> RPCMobileDevice::addHTTPClient() { return mImpl->mScenario->addHTTPClient(); }

std::shared_ptr<RPCLatencyBasic> RPCMobileDevice::addLatencyBasic() { return mImpl->mScenario->addLatencyBasic(); }

std::shared_ptr<RPCLatencyDistribution> RPCMobileDevice::addLatencyDistribution() {
  return mImpl->mScenario->addLatencyDistribution();
}

std::shared_ptr<RPCNetworkInfoMonitor> RPCMobileDevice::addNetworkInfoMonitor() {
  return mImpl->mScenario->addNetworkInfoMonitor();
}

}  // namespace Calverin
