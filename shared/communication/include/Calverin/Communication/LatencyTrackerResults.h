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
  PacketCount = 100,
  ByteCount = 110,
  Timestamp = 120,
  TimestampFirst = 130,
  TimestampLast = 140,
  FramesizeMinimum = 150,
  FramesizeMaximum = 160,
  MinimumLatency = 170,
  AverageLatency = 180,
  MaximumLatency = 190,
  Jitter = 200,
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
