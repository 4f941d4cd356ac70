#pragma once

#include <Calverin/MobileDeviceOwner.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace Calverin {

// The lock is held by another owner; carries that holder's user text.
class LockedException : public std::runtime_error {
 public:
  explicit LockedException(std::string holder)
      : std::runtime_error("Device already locked"), mHolder(std::move(holder)) {}
  const std::string& holder() const { return mHolder; }

 private:
  std::string mHolder;
};

class NotLockedException : public std::runtime_error {
 public:
  NotLockedException() : std::runtime_error("Device not locked") {}
};

// Which client object holds a device, if any. The holder is not owned: an owner gives the
// lock back before it goes.
class DeviceLock {
 public:
  // Takes the lock for `owner`, or leaves it with that same holder; LockedException when
  // another holder has it.
  void lock(const MobileDeviceOwner& owner);
  // NotLockedException when nobody holds it, LockedException when another holder has it.
  void unlock(const MobileDeviceOwner& owner);
  // The holder's user text; NotLockedException when nobody holds it.
  std::string ownerUser() const;
  bool isLocked() const;
  bool isOwner(const MobileDeviceOwner& owner) const;

 private:
  const MobileDeviceOwner* mOwner = nullptr;
  mutable std::mutex mMutex;
};

}  // namespace Calverin
