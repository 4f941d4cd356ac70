#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// The receive statistics of one remote RTP source (RFC 3550 A.1 and A.8, with this system's
// thresholds: 3000 ahead, 200 behind).
struct RTPSourceCounters {
  std::uint16_t mMaxSequence = 0;
  std::uint32_t mCycles = 0;
  std::uint32_t mBaseSequence = 0;
  std::uint32_t mBadSequence = 0;
  std::uint32_t mProbation = 0;
  std::uint32_t mReceived = 0;
  std::uint64_t mPayloadOctets = 0;
  std::uint32_t mReserved1 = 0;
  std::uint32_t mMisordered = 0;
  std::uint32_t mFirstSequence = 0;
  std::uint32_t mReserved2 = 0;
  double mJitter = 0;
  std::int32_t mTransit = 0;
  std::uint32_t mTimestampWraps = 0;
  std::uint32_t mLastTimestamp = 0;
};

// Whether ts follows last across a wrap of the 32-bit timestamp.
inline bool TimestampWrapped(std::uint32_t last, std::uint32_t ts) {
  return static_cast<std::int32_t>(ts) > 0 && static_cast<std::int32_t>(last) < 0 &&
         std::uint32_t(last - ts) > std::uint32_t(ts - last);
}

}  // namespace Stack
}  // namespace Calverin
