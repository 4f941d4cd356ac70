#pragma once

#include <Calverin/Communication/CounterRecords.h>

#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Tracker {

enum CounterId : int {
  CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_ENUMERATOR)
  CALVERIN_LATENCY_FRAME_COUNTERS(CALVERIN_COUNTER_ENUMERATOR)
  Resolution = 210,
  RangeMinimum = 220,
  RangeMaximum = 230,
  BucketWidth = 240,
  BucketCount = 250,
  PacketCountInvalid = 260,
  PacketCountBelowMinimum = 270,
  PacketCountAboveMaximum = 280,
};

// The counter's name; values outside the enumeration get a text of their own.
std::string ConvertCounterId(CounterId id);
std::ostream& operator<<(std::ostream& os, CounterId id);

using Counters = StaticMap<CounterId, long, 19>;

// Counters with the frame counts of the latency buckets: LIST[INT64 time stamp, counter map, INT64 buckets].
struct Result {
  long mTimestamp = 0;
  Counters mCounters;
  std::vector<long> mBuckets;
};

inline RPC::RecursiveAttribute Pack(const Result& r) {
  return RPC::Detail::PackStruct(r.mTimestamp, r.mCounters, r.mBuckets);
}

}  // namespace Tracker
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
