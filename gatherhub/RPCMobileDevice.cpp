#include <Calverin/RPCMobileDevice.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/DeviceAnswers.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/HeartbeatVariableError.h>
#include <Calverin/ThrowLog.h>

#include <utility>

namespace Calverin {

namespace {

// What a client receives of the device model's failures in the heartbeat setters.
void rethrowAsClientError() {
  try {
    throw;
  } catch (const HeartbeatVariableError& e) {
    GH_THROW(ConfigError, std::string(e.what()));
  } catch (const HeartbeatError& e) {
    GH_THROW(TechnicalError, std::string(e.what()));
  } catch (...) {
    GH_THROW(TechnicalError);
  }
}

// The reply of a setter that waits for the device: the device's outcome as a client error.
DeviceAnswers::Reply clientReply(RPCMobileDevice::Completion done) {
  return [done](std::future<void> answer) {
    std::promise<void> reply;
    try {
      try {
        answer.get();
      } catch (...) {
        rethrowAsClientError();
      }
      reply.set_value();
    } catch (...) {
      reply.set_exception(std::current_exception());
    }
    done(reply.get_future());
  };
}

}  // namespace

struct RPCMobileDevice::Impl {
  Impl(std::shared_ptr<MobileDevice> model, std::string user) : mDevice(std::move(model)), mUser(std::move(user)) {}

  // A silent device gives up the wait after this many of its heartbeat intervals.
  static constexpr std::int64_t kAnswerIntervals = 60;

  // Has `send` queue the command with a completion that answers `done`, once, whatever
  // happens to the command; a failure of `send` itself is answered the same way.
  template <typename Send>
  void awaitAnswer(Completion done, Send send) {
    const auto wait = std::chrono::nanoseconds(kAnswerIntervals * mDevice->heartbeatSettings().heartbeatInterval);
    const Completion answer =
        GHDaemon::Instance().deviceAnswers().await(clientReply(std::move(done)), DeviceAnswers::Clock::now() + wait);
    try {
      send(answer);
    } catch (...) {
      std::promise<void> failed;
      failed.set_exception(std::current_exception());
      answer(failed.get_future());
    }
  }

  const std::shared_ptr<MobileDevice> mDevice;
  const std::string mUser;
};

RPCMobileDevice::RPCMobileDevice(std::shared_ptr<MobileDevice> device, std::string userText)
    : RPC::ServerObject<RPCMobileDevice>(GHDaemon::Instance()),
      mImpl(new Impl(std::move(device), std::move(userText))) {
  FV_LOG(TRACE) << "RPCMobileDevice:142: RPCMobileDevice";
}

RPCMobileDevice::~RPCMobileDevice() {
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
  if (isLocked() != expected) return false;
  try {
    lock(wish);
  } catch (const Communication::DeviceAlreadyLocked&) {
    return false;
  }
  return true;
}

void RPCMobileDevice::setHeartbeatInterval(std::int64_t interval) {
  if (interval < 1000000000) GH_THROW(InvalidConfig, interval);
  try {
    mImpl->mDevice->setHeartbeatInterval(interval);
  } catch (...) {
    rethrowAsClientError();
  }
}

void RPCMobileDevice::setHeartbeatMaxFailCount(std::int64_t count, Completion done) {
  mImpl->awaitAnswer(std::move(done), [this, count](const Completion& answer) {
    mImpl->mDevice->setHeartbeatMaxFailcount(count, answer);
  });
}

void RPCMobileDevice::setAbortDetectionInterval(std::int64_t interval, Completion done) {
  mImpl->awaitAnswer(std::move(done), [this, interval](const Completion& answer) {
    mImpl->mDevice->setAbortDetectionInterval(interval, answer);
  });
}

void RPCMobileDevice::scheduleStart(std::int64_t /*startTime*/) {
  if (!isLocked()) GH_THROW(DeviceNotLocked);
  // The start itself is queued by the device's run control, which builds on the lock.
}

}  // namespace Calverin
