#pragma once

#include <Calverin/RPC/Pack.h>

#include <cstdint>
#include <map>
#include <vector>

namespace Calverin {
namespace Communication {
namespace TCP {

// A connection's state as clients see it: the stack's state plus one.
enum class ConnectionState : std::int32_t {
  CLOSED = 1,
  LISTEN = 2,
  SYN_RECEIVED = 3,
  SYN_SENT = 4,
  ESTABLISHED = 5,
  FIN_WAIT_1 = 6,
  FIN_WAIT_2 = 7,
  CLOSING = 8,
  CLOSE_WAIT = 9,
  LAST_ACK = 10,
  TIME_WAIT = 11,
};

namespace SessionInfo {

// Counters of a TCP session snapshot; times in nanoseconds since the epoch, durations in
// nanoseconds, windows and sizes in bytes.
enum CounterId : int {
  Timestamp = 100,
  StartTime = 110,
  CurrentTime = 120,
  RxSegments = 130,
  RxSegmentsOutOfOrder = 140,
  TxSegments = 150,
  RxHeaderBytes = 160,
  RxPayloadBytes = 170,
  TxHeaderBytes = 180,
  TxPayloadBytes = 190,
  ReceiveWindow = 200,
  ReceiveWindowMinimum = 210,
  ReceiveWindowMaximum = 220,
  CongestionWindow = 230,
  BytesInFlight = 232,
  CongestionWindowMinimum = 240,
  BytesInFlightMinimum = 242,
  CongestionWindowMaximum = 250,
  BytesInFlightMaximum = 252,
  SlowStartThreshold = 260,
  SlowStartThresholdMinimum = 270,
  SlowStartThresholdMaximum = 280,
  RetransmissionsFast = 290,
  RetransmissionsTimeout = 300,
  RoundTripTime = 310,
  RoundTripTimeMinimum = 320,
  RoundTripTimeMaximum = 330,
  RxSegmentLast = 340,
  TxSegmentLast = 350,
  RxSynFirst = 360,
  RxSynCount = 362,
  TxSynFirst = 370,
  TxSynCount = 372,
  EstablishedTime = 380,
  RxFinFirst = 390,
  RxFinCount = 392,
  TxFinFirst = 400,
  TxFinCount = 402,
  State = 410,
  IntervalDuration = 420,
};

using Counters = std::map<CounterId, long>;

// LIST[INT64 time of reading, counter map].
struct Snapshot {
  long mTimestamp = 0;
  Counters mCounters;
};

// LIST[INT64 time of reading, LIST of interval maps, LIST of cumulative maps], oldest first.
struct History {
  long mTimestamp = 0;
  std::vector<Counters> mIntervalSnapshots;
  std::vector<Counters> mCumulativeSnapshots;
};

inline RPC::RecursiveAttribute Pack(const Snapshot& s) { return RPC::Detail::PackStruct(s.mTimestamp, s.mCounters); }
inline RPC::RecursiveAttribute Pack(const History& h) {
  return RPC::Detail::PackStruct(h.mTimestamp, h.mIntervalSnapshots, h.mCumulativeSnapshots);
}

}  // namespace SessionInfo
}  // namespace TCP

namespace Telnet {
namespace Client {

// What a Telnet client has handed out and taken in: LIST[INT64 RxBytes, INT64 TxBytes].
struct ByteCounters {
  long mRxBytes = 0;
  long mTxBytes = 0;
};

inline RPC::RecursiveAttribute Pack(const ByteCounters& c) { return RPC::Detail::PackStruct(c.mRxBytes, c.mTxBytes); }

}  // namespace Client
}  // namespace Telnet
}  // namespace Communication
}  // namespace Calverin
