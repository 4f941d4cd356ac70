#pragma once

#include <Calverin/Engine/SpinFlag.h>

#include <mutex>
#include <system_error>

namespace Calverin {

// Scoped owner of a SpinFlag with the behaviour of std::unique_lock; the
// base of the queue locks, whose distinct types say which flag is held.
class SpinFlagLock {
 public:
  SpinFlagLock(const SpinFlagLock&) = delete;
  SpinFlagLock& operator=(const SpinFlagLock&) = delete;
  ~SpinFlagLock() {
    if (mOwns) mFlag->unlock();
  }

  void lock() {
    if (!mFlag) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
    if (mOwns) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    mFlag->lock();
    mOwns = true;
  }
  void unlock() {
    if (!mOwns) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
    mFlag->unlock();
    mOwns = false;
  }
  // As unlock; true when another thread waited for the flag meanwhile.
  bool unlock_reporting_waiters() {
    if (!mOwns) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
    mOwns = false;
    return mFlag->unlock_reporting_waiters();
  }
  bool owns_lock() const { return mOwns; }
  SpinFlag* flag() const { return mFlag; }

 protected:
  explicit SpinFlagLock(SpinFlag& flag) : mFlag(&flag) { lock(); }
  SpinFlagLock(SpinFlag& flag, std::adopt_lock_t) : mFlag(&flag), mOwns(true) {}

 private:
  SpinFlag* mFlag;
  bool mOwns = false;
};

}  // namespace Calverin
