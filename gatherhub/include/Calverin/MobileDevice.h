#pragma once

#include <Calverin/DeviceInfo.h>
#include <Calverin/HeartbeatSettings.h>

#include <memory>
#include <string>

namespace Calverin {

// The daemon's model of one test device, identified by its uuid. Shared by the device
// server's thread, which applies what the device reports, and the RPC thread, which
// serves clients; its state is read and written under its own mutex.
class MobileDevice {
 public:
  explicit MobileDevice(std::string uuid);
  virtual ~MobileDevice();

  MobileDevice(const MobileDevice&) = delete;
  MobileDevice& operator=(const MobileDevice&) = delete;

  // The uuid the device was created with; it never changes.
  const std::string& getUuid() const;

  // Copies taken under the device's mutex.
  DeviceInfo deviceInfo() const;
  HeartbeatSettings heartbeatSettings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace Calverin
