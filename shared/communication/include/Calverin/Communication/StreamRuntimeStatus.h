#pragma once

#include <Calverin/RPC/Pack.h>

#include <map>

namespace Calverin {
namespace Communication {
namespace Stream {

enum RuntimeStatusId : int {
  Active = 1,       // 1 not active, 2 active
  ErrorStatus = 100,
  ErrorSource = 101,
};

// Codes recorded for a stream when it turns active; 0 means nothing was recorded. The only
// error is a rate that the port's transmit context or its interface cannot carry.
enum TransmitErrorStatus : int { NoTransmitErrorStatus = 0, BandwidthOverallocated = 1 };
enum TransmitErrorSource : int { NoTransmitErrorSource = 0, StreamBandwidthAllocation = 1 };

// A stream's run state: LIST[INT64 time stamp, LIST[INT32 keys, INT32 values]].
class RuntimeStatusResult {
 public:
  // Stamped with the system clock now; inactive and without error.
  RuntimeStatusResult();

  void setActive(bool active) { mStatus[Active] = active ? 2 : 1; }
  void setError(TransmitErrorStatus status, TransmitErrorSource source) {
    mStatus[ErrorStatus] = status;
    mStatus[ErrorSource] = source;
  }

  long mTimestamp;
  std::map<RuntimeStatusId, int> mStatus;
};

inline RPC::RecursiveAttribute Pack(const RuntimeStatusResult& r) {
  return RPC::Detail::PackStruct(r.mTimestamp, r.mStatus);
}

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
