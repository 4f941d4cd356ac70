#pragma once

#include <Calverin/MobileDevice.h>
#include <Calverin/RPC/ServerObject.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

// A client's remote object of one device: one per client session and device, all of
// them over the same shared device model.
class RPCMobileDevice : public RPC::ServerObject<RPCMobileDevice> {
 public:
  // Registers with the daemon's RPC server under "Calverin::RPCMobileDevice_<n>".
  RPCMobileDevice(std::shared_ptr<MobileDevice> device, std::string userText);
  ~RPCMobileDevice() override;

  RPCMobileDevice(const RPCMobileDevice&) = delete;
  RPCMobileDevice& operator=(const RPCMobileDevice&) = delete;

  std::string getDeviceId() const;
  // The user text the creating client gave.
  std::string getUserName() const;
  std::int64_t getHeartbeatInterval() const;

  // True when any client's object holds the device's lock.
  bool isLocked() const;

  // Has the device start its scenario at the given system-clock time; throws
  // Communication::DeviceNotLocked when no client holds the device.
  void scheduleStart(std::int64_t startTime);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
