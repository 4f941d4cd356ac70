#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// The DHCPv6 client's counters, never reset: times in nanoseconds since the Unix epoch
// (system clock), 0 until the event first happens. Stack thread only.
struct DHCPv6Stats {
  struct Snapshot {
    std::int64_t mSolicitTime = 0;    // last Solicit sent
    std::int64_t mAdvertiseTime = 0;  // last Advertise received, taken or not
    std::int64_t mRequestTime = 0;    // last Request sent
    std::int64_t mReplyTime = 0;      // last Reply received, taken or not
    std::int64_t mReceived = 0;       // every message to the client's port
    std::int64_t mSent = 0;           // Solicit, Request, Renew and Release sent
  };

  Snapshot getSnapshot() const { return mStats; }

  Snapshot mStats;
};

}  // namespace Stack
}  // namespace Calverin
