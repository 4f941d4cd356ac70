#include <Calverin/MobileDevice.h>

#include <mutex>
#include <utility>

namespace Calverin {

struct MobileDevice::Impl {
  explicit Impl(std::string id) : uuid(std::move(id)) { info.uuid = uuid; }

  const std::string uuid;
  DeviceInfo info;
  HeartbeatSettings settings;
  mutable std::mutex stateMutex;
};

MobileDevice::MobileDevice(std::string uuid) : impl(new Impl(std::move(uuid))) {}
MobileDevice::~MobileDevice() = default;

const std::string& MobileDevice::getUuid() const { return impl->uuid; }

DeviceInfo MobileDevice::deviceInfo() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  return impl->info;
}

HeartbeatSettings MobileDevice::heartbeatSettings() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  return impl->settings;
}

}  // namespace Calverin
