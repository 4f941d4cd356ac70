#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The counters of one snapshot interval of a multi-flow HTTP client or server. Times are
// nanoseconds since the epoch of the system clock, durations nanoseconds.
struct HTTPMultiSnapshot {
  // Bytes, events, first and last event time and the interval's length of one kind of traffic.
  struct Group {
    std::int64_t mBytes = 0;
    std::int64_t mCount = 0;
    std::int64_t mFirst = 0;
    std::int64_t mLast = 0;
    std::int64_t mDuration = 0;

    void add(std::int64_t bytes, std::int64_t time) {
      mBytes += bytes;
      ++mCount;
      if (mFirst == 0) mFirst = time;
      mLast = time;
    }
  };

  static constexpr std::size_t StateCount = 11;

  std::uint8_t mFinished = 0;
  Group mRxPayload;
  Group mTxPayload;
  Group mRxSegments;
  Group mTxSegments;
  std::int64_t mRoundTripMinimum = 0;
  std::int64_t mRoundTripMaximum = 0;
  std::int64_t mRoundTripSum = 0;
  std::int64_t mRoundTripCount = 0;
  std::int64_t mRetransmissions = 0;
  std::int64_t mConnectionAttempts = 0;
  std::int64_t mConnectionsEstablished = 0;
  std::int64_t mConnectionsFailed = 0;
  std::int64_t mConnectionsRefused = 0;
  std::int64_t mConnectionsFinished = 0;
  std::int64_t mConnectionsAborted = 0;
  std::int64_t mConnectionsReset = 0;
  std::int64_t mConnectionsAlive = 0;
  std::array<std::uint32_t, StateCount> mStates{};
  std::uint32_t mTCPSessions = 0;
  std::int64_t mTimestamp = 0;
  std::int64_t mIntervalDuration = 0;

  bool isValid() const { return mTimestamp != 0; }

  void addRoundTripTime(std::int64_t sample);
  // Accumulates one interval into a running total.
  void addIntervalCounters(const HTTPMultiSnapshot& other);
  // Counters back to 0 and every group's duration to the interval; the finished flag stays.
  void resetCounters(std::int64_t interval);
};

}  // namespace Stack
}  // namespace Calverin
