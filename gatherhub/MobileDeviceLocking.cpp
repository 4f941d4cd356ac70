// Locking of a device by a client's object.

#include "MobileDeviceImpl.h"

#include <Calverin/GHDaemon.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/OSSupport.h>

#include <Calverin/Logging/LogText.h>

#include <sstream>

namespace Calverin {

void MobileDevice::Impl::checkOS() {
  DeviceInfo reported;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    reported = info;
  }
  std::ostringstream os;
  os << reported.osType << " " << reported.osVersion;
  const std::string text = "Device " + Logging::LogText(reported.givenName) + " uses OS " +
                           Logging::LogText(os.str());
  if (OSSupport::isSupported(reported.osType, reported.osVersion)) {
    FV_LOG(INFO) << text << " which is supported!";
  } else {
    FV_LOG(WARNING) << text << " which is not supported!";
  }
}

void MobileDevice::lock(const MobileDeviceOwner& owner) {
  if (impl->deviceLock.isOwner(owner)) return;
  // An unsupported OS is only told: the lock goes ahead.
  impl->checkOS();
  impl->deviceLock.lock(owner);
  impl->updateAvailability(systemClockNow());
}

void MobileDevice::unlock(const MobileDeviceOwner& owner) {
  // Only the holder's unlock goes further: a refused one leaves the queue as it is.
  impl->deviceLock.unlock(owner);
  clearCommands();
  {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    impl->startConfirmed = false;
  }
  impl->updateAvailability(systemClockNow());
}

const DeviceLock& MobileDevice::deviceLock() const { return impl->deviceLock; }

}  // namespace Calverin
