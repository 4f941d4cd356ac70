#pragma once

#include <Calverin/Communication/StaticMap.h>

#include <map>
#include <utility>
#include <vector>

// The shapes shared by the counter records of every result family.
namespace Calverin {
namespace Communication {
namespace Records {

// Counters now: LIST[INT64 time stamp, counter map].
template <typename Map>
struct CounterResult {
  CounterResult() = default;
  CounterResult(long timestamp, Map counters) : mTimestamp(timestamp), mCounters(counters) {}

  long mTimestamp = 0;
  Map mCounters;
};

// Counters of past intervals, oldest first, then the running one:
// LIST[INT64 time stamp, LIST of interval maps, LIST of cumulative maps].
template <typename Map>
struct CounterHistory {
  CounterHistory() = default;
  CounterHistory(long timestamp, std::vector<Map> interval, std::vector<Map> cumulative)
      : mTimestamp(timestamp), mIntervalSnapshots(std::move(interval)), mCumulativeSnapshots(std::move(cumulative)) {}

  long mTimestamp = 0;
  std::vector<Map> mIntervalSnapshots;
  std::vector<Map> mCumulativeSnapshots;
};

// Counters with a frame-size distribution: LIST[INT64 time stamp, counter map, size map].
template <typename Map>
struct SizedCounterResult {
  long mTimestamp = 0;
  Map mCounters;
  std::map<int, long> mSizes;
};

template <typename Map>
RPC::RecursiveAttribute Pack(const CounterResult<Map>& r) {
  return RPC::Detail::PackStruct(r.mTimestamp, r.mCounters);
}

template <typename Map>
RPC::RecursiveAttribute Pack(const CounterHistory<Map>& h) {
  return RPC::Detail::PackStruct(h.mTimestamp, h.mIntervalSnapshots, h.mCumulativeSnapshots);
}

template <typename Map>
RPC::RecursiveAttribute Pack(const SizedCounterResult<Map>& r) {
  return RPC::Detail::PackStruct(r.mTimestamp, r.mCounters, r.mSizes);
}

// The name of `value` in a table of (value, name) pairs, or null.
const char* FindName(const std::pair<int, const char*>* table, std::size_t size, int value);

}  // namespace Records
}  // namespace Communication
}  // namespace Calverin
