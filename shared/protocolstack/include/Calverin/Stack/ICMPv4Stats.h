#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// The echo counters of one echo session; Snapshot holds the same four per echo identifier.
struct ICMPv4Stats {
  struct Snapshot {
    std::uint64_t mEchoRequestsReceived = 0;
    std::uint64_t mEchoRepliesReceived = 0;
    std::uint64_t mEchoRequestsSent = 0;
    std::uint64_t mEchoRepliesSent = 0;
  };

  Snapshot getSnapshot() const {
    return {mEchoRequestsReceived, mEchoRepliesReceived, mEchoRequestsSent, mEchoRepliesSent};
  }
  void resetStats() { *this = ICMPv4Stats(); }

  std::uint64_t mEchoRequestsReceived = 0;
  std::uint64_t mEchoRepliesReceived = 0;
  std::uint64_t mEchoRequestsSent = 0;
  std::uint64_t mEchoRepliesSent = 0;
};

}  // namespace Stack
}  // namespace Calverin
