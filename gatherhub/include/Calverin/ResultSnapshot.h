#pragma once

#include <cstdint>
#include <limits>

namespace Calverin {

// One snapshot of a flow result: sessions, bytes and latency of one interval. The
// defaults stand for members the device left out.
struct ResultSnapshot {
  std::int64_t timestamp = 0;
  std::int64_t intervalDuration = 1000000000;
  std::int64_t sessionsStarted = 0;
  std::int64_t sessionsErrored = 0;
  std::int64_t sessionsFinished = 0;
  std::int64_t txTimestampFirst = std::numeric_limits<std::int64_t>::max();
  std::int64_t txTimestampLast = std::numeric_limits<std::int64_t>::min();
  std::int64_t rxTimestampFirst = std::numeric_limits<std::int64_t>::max();
  std::int64_t rxTimestampLast = std::numeric_limits<std::int64_t>::min();
  std::int64_t txHeaderBytes = 0;
  std::int64_t txPayloadBytes = 0;
  std::int64_t rxHeaderBytes = 0;
  std::int64_t rxPayloadBytes = 0;
  std::int64_t latencyCount = 0;
  std::int64_t latencyInvalid = 0;
  std::int64_t latencyAvg = 0;
  std::int64_t latencyMin = 0;
  std::int64_t latencyMax = 0;
  std::int64_t latencyJitter = 0;
};

}  // namespace Calverin
