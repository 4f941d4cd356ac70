#pragma once

#include <string>

namespace Calverin {

// Whatever may hold a device's lock; holders are told apart by identity, not by user text.
class MobileDeviceOwner {
 public:
  virtual ~MobileDeviceOwner() = default;
  // The text that names the holder's user in logs and to clients.
  virtual const std::string& getUser() const = 0;
};

}  // namespace Calverin
