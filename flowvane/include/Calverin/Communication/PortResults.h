#pragma once

#include <Calverin/Communication/StaticMap.h>
#include <Calverin/Communication/TriggerResults.h>
#include <Calverin/RPC/Pack.h>

#include <vector>

// The counter records of a traffic port as clients read them.
namespace Calverin {
namespace Communication {
namespace Port {

using Counters = StaticMap<Trigger::CounterId, long, 8>;

// LIST[unicast counters, multicast counters].
struct Snapshot {
  Counters mUnicast;
  Counters mMulticast;
};

// LIST[INT64 read time, snapshot].
struct Result {
  long mTimestamp = 0;
  Snapshot mSnapshot;
};

// LIST[INT64 read time, LIST of interval snapshots, LIST of cumulative snapshots].
struct History {
  long mTimestamp = 0;
  std::vector<Snapshot> mIntervalSnapshots;
  std::vector<Snapshot> mCumulativeSnapshots;
};

inline RPC::RecursiveAttribute Pack(const Snapshot& snapshot) {
  return RPC::Detail::PackStruct(snapshot.mUnicast, snapshot.mMulticast);
}

inline RPC::RecursiveAttribute Pack(const Result& result) {
  return RPC::Detail::PackStruct(result.mTimestamp, result.mSnapshot);
}

inline RPC::RecursiveAttribute Pack(const History& history) {
  return RPC::Detail::PackStruct(history.mTimestamp, history.mIntervalSnapshots, history.mCumulativeSnapshots);
}

}  // namespace Port
}  // namespace Communication
}  // namespace Calverin
