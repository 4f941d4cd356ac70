#pragma once

#include <Calverin/Communication/CounterRecords.h>
#include <Calverin/Communication/FastMap.h>

#include <cstdint>

namespace Calverin {
namespace Communication {
namespace HTTP {

// Where an HTTP request stands.
enum class RequestStatus : std::int32_t {
  Configuration = 100,
  Scheduled = 110,
  Connecting = 120,
  Running = 130,
  Finished = 140,
  Stopped = 150,
  Error = 160,
};

// What bounds an HTTP request.
enum class RequestType : std::int32_t { URI = 0, Size = 1, Time = 2 };

namespace SessionInfo {

// Counters of an HTTP session snapshot.
enum CounterId : int {
  StartTime = 100,
  IntervalDuration = 110,
  Timestamp = 120,
  CurrentTime = 130,
  RxDataFirst = 140,
  TxDataFirst = 150,
  RxDataLast = 160,
  TxDataLast = 170,
  RxHeaderBytes = 180,
  RxPayloadBytes = 190,
  TxHeaderBytes = 200,
  TxPayloadBytes = 210,
  LatencyAverage = 220,
  LatencyMinimum = 230,
  LatencyMaximum = 240,
  LatencyJitter = 250,
  LatencyCount = 260,
  // Sessions of a device's HTTP client.
  SessionsStarted = 1000,
  SessionsFinished = 1010,
  SessionsErrored = 1020,
};

using Counters = FastMap<CounterId, long>;
// One map with the time of the read: LIST[INT64 time stamp, counter map].
using Snapshot = Records::CounterResult<Counters>;
using History = Records::CounterHistory<Counters>;

}  // namespace SessionInfo
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
