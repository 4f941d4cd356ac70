#pragma once

#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Engine/TokenBucket.h>

namespace Calverin {

// The line-rate bucket that all transmit threads of an interface share, each
// taking one share at a time under the flag.
struct MasterTokenBucket : TokenBucket {
  explicit MasterTokenBucket(double bitsPerNanosecond = 0) : TokenBucket(bitsPerNanosecond) {}
  void reset(double bitsPerNanosecond) {
    static_cast<TokenBucket&>(*this) = TokenBucket(bitsPerNanosecond);
  }

  SpinFlag mFlag;
};

}  // namespace Calverin
