#pragma once

#include <Calverin/Communication/StaticMap.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Counters 100 to 160, alike in every family of frame counters: X(name, value) for each, so that
// a family's enumeration and its name table are both made from this one list.
#define CALVERIN_COMMON_FRAME_COUNTERS(X) \
  X(PacketCount, 100)                     \
  X(ByteCount, 110)                       \
  X(Timestamp, 120)                       \
  X(TimestampFirst, 130)                  \
  X(TimestampLast, 140)                   \
  X(FramesizeMinimum, 150)                \
  X(FramesizeMaximum, 160)

// Counters 170 to 200, alike in both latency families (basic and tracker).
#define CALVERIN_LATENCY_FRAME_COUNTERS(X) \
  X(MinimumLatency, 170)                   \
  X(AverageLatency, 180)                   \
  X(MaximumLatency, 190)                   \
  X(Jitter, 200)

// The enumerator of one counter, to expand these lists inside an enumeration.
#define CALVERIN_COUNTER_ENUMERATOR(name, value) name = value,
// The (value, name) entry of one counter, to expand these lists inside a name table.
#define CALVERIN_COUNTER_NAME(name, value) {value, #name},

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

// One entry of a family's name table: (identifier value, name).
using CounterName = std::pair<int, const char*>;

// The name of `value` in a table of (value, name) pairs, or null.
const char* FindName(const CounterName* table, std::size_t size, int value);

template <std::size_t N>
const char* FindName(const CounterName (&table)[N], int value) {
  return FindName(table, N, value);
}

// The name of `value` in the table, or "<prefix>(<value>)" for a value outside it.
std::string NameOr(const CounterName* table, std::size_t size, int value, const char* prefix);

template <std::size_t N>
std::string NameOr(const CounterName (&table)[N], int value, const char* prefix) {
  return NameOr(table, N, value, prefix);
}

}  // namespace Records
}  // namespace Communication
}  // namespace Calverin
