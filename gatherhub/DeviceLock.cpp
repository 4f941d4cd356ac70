/*
 * Records at most one owner, by address, under a mutex that serialises every method. lock does
 * nothing for the current owner and throws LockedException, naming the holder's user, to anyone
 * else. unlock throws NotLockedException when the lock is free and LockedException when another
 * owner holds it. Owners are compared by identity, so two owners with equal user texts still count
 * as different.
 */
#include <Calverin/DeviceLock.h>

#include <Calverin/Logging/LogHelper.h>

#include <Calverin/Logging/LogText.h>

namespace Calverin {

namespace {

// Clients choose their user texts.
std::string userOf(const MobileDeviceOwner* owner) { return Logging::LogText(owner->getUser()); }

}  // namespace

void DeviceLock::lock(const MobileDeviceOwner& owner) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Locking again by the holder returns without logging or throwing.
  if (mOwner == &owner) return;
  if (mOwner) {
    FV_LOG(WARNING) << "User at " << userOf(&owner) << " wants a lock, but already locked by " << userOf(mOwner);
    throw LockedException(mOwner->getUser());
  }
  mOwner = &owner;
  FV_LOG(INFO) << "Locked by " << userOf(&owner);
}

void DeviceLock::unlock(const MobileDeviceOwner& owner) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mOwner) {
    FV_LOG(INFO) << "User at " << userOf(&owner) << " tries to unlock, but not locked yet!";
    throw NotLockedException();
  }
  if (mOwner != &owner) {
    FV_LOG(INFO) << "User at " << userOf(&owner) << " tries to unlock, but locked by " << userOf(mOwner);
    throw LockedException(mOwner->getUser());
  }
  mOwner = nullptr;
  FV_LOG(INFO) << "Unlocked by " << userOf(&owner);
}

// When the lock is free this throws instead of returning an empty text.
std::string DeviceLock::ownerUser() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mOwner) throw NotLockedException();
  return mOwner->getUser();
}

bool DeviceLock::isLocked() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOwner != nullptr;
}

bool DeviceLock::isOwner(const MobileDeviceOwner& owner) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOwner == &owner;
}

}  // namespace Calverin
