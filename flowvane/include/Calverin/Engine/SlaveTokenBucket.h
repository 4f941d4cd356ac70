#pragma once

#include <Calverin/Engine/MasterTokenBucket.h>

#include <cstdint>

namespace Calverin {

// One transmit thread's part of the master bucket.
struct SlaveTokenBucket {
  SlaveTokenBucket(MasterTokenBucket& master, uint32_t threads)
      : mMaster(master),
        mShare(threads == 0 ? 0 : static_cast<uint32_t>(static_cast<int64_t>(master.mCapacity)) / threads) {}

  // Takes one share when the master has tokens; the master's flag must be
  // held and the master refilled. Answers whether a share was taken.
  bool take_share() {
    if (mMaster.mTokens < 0) return false;
    mTokens += static_cast<int32_t>(mShare);
    mMaster.mTokens -= mShare;
    return true;
  }
  bool allows() const { return mTokens >= 0; }
  void charge(int64_t bytes) { mTokens = static_cast<int32_t>(mTokens - bytes); }

  MasterTokenBucket& mMaster;
  uint32_t mShare;
  int32_t mTokens = 0;
};

}  // namespace Calverin
