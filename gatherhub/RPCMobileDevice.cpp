#include <Calverin/RPCMobileDevice.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/ThrowLog.h>

#include <utility>

namespace Calverin {

struct RPCMobileDevice::Impl {
  Impl(std::shared_ptr<MobileDevice> model, std::string user) : device(std::move(model)), userText(std::move(user)) {}

  const std::shared_ptr<MobileDevice> device;
  const std::string userText;
};

RPCMobileDevice::RPCMobileDevice(std::shared_ptr<MobileDevice> device, std::string userText)
    : RPC::ServerObject<RPCMobileDevice>(GHDaemon::Instance()), mImpl(new Impl(std::move(device), std::move(userText))) {}

RPCMobileDevice::~RPCMobileDevice() = default;

std::string RPCMobileDevice::getDeviceId() const { return mImpl->device->getUuid(); }

std::string RPCMobileDevice::getUserName() const { return mImpl->userText; }

std::int64_t RPCMobileDevice::getHeartbeatInterval() const {
  return mImpl->device->heartbeatSettings().heartbeatInterval;
}

// Devices cannot be locked until the device lock is in place, so no device is locked yet.
bool RPCMobileDevice::isLocked() const { return false; }

void RPCMobileDevice::scheduleStart(std::int64_t /*startTime*/) {
  if (!isLocked()) GH_THROW(DeviceNotLocked);
  // The start itself is queued by the device's run control, which builds on the lock.
}

}  // namespace Calverin
