/*
 * Holds one statistics snapshot of a TCP session and the helper that folds a sampled value into a
 * minimum, maximum and last triple. Round-trip time, remote window, congestion window, bytes in
 * flight and slow-start threshold each keep such a triple.
 */
#pragma once

#include <cstdint>
#include <limits>

namespace Calverin {
namespace Stack {

// One statistics snapshot of a TCP session: times in nanoseconds since the epoch (0: not
// yet), durations in nanoseconds, sizes in bytes.
struct TCPSnapshot {
  static constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  static constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

  std::int64_t firstSentTime = 0;
  std::int64_t lastReceivedTime = 0;
  std::int64_t segmentsReceived = 0;
  std::int64_t headerBytesReceived = 0;
  std::int64_t payloadBytesReceived = 0;
  // Each minimum starts at the largest value and each maximum at the smallest, so the first
  // RecordTriple call sets both to that sample; a triple never sampled still holds these
  // sentinels.
  std::int64_t roundTripTimeMinimum = kMax;
  std::int64_t roundTripTimeMaximum = kMin;
  std::int64_t roundTripTimeLast = 0;
  std::int64_t remoteWindowMinimum = kMax;
  std::int64_t remoteWindowMaximum = kMin;
  std::int64_t remoteWindowLast = 0;
  std::int64_t congestionWindowMinimum = kMax;
  std::int64_t congestionWindowMaximum = kMin;
  std::int64_t congestionWindowLast = 0;
  std::int64_t bytesInFlightMinimum = kMax;
  std::int64_t bytesInFlightMaximum = kMin;
  std::int64_t bytesInFlightLast = 0;
  std::int64_t slowStartThresholdMinimum = kMax;
  std::int64_t slowStartThresholdMaximum = kMin;
  std::int64_t slowStartThresholdLast = 0;
  std::int64_t lastSentTime = 0;
  std::int64_t segmentsSent = 0;
  std::int64_t headerBytesSent = 0;
  std::int64_t payloadBytesSent = 0;
  std::int64_t rxtFast = 0;
  std::int64_t rxtExpired = 0;
  std::int64_t outOfOrder = 0;
  std::int64_t timestamp = 0;
  std::int64_t duration = 0;
  std::int64_t establishedTime = 0;
  std::int64_t firstSynSentTime = 0;
  std::int64_t synSent = 0;
  std::int64_t firstSynReceivedTime = 0;
  std::int64_t synReceived = 0;
  std::int64_t firstFinSentTime = 0;
  std::int64_t finSent = 0;
  std::int64_t firstFinReceivedTime = 0;
  std::int64_t finReceived = 0;
};

// Updates one minimum, maximum and last triple.
inline void RecordTriple(std::int64_t& minimum, std::int64_t& maximum, std::int64_t& last, std::int64_t value) {
  // The two bounds are tested independently, so one sample can set both. A triple at (kMax, kMin,
  // 0) fed 5 becomes (5, 5, 5), then fed 3 becomes (3, 5, 3).
  if (value < minimum) minimum = value;
  if (value > maximum) maximum = value;
  last = value;
}

}  // namespace Stack
}  // namespace Calverin
