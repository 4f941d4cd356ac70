#pragma once

#include <Calverin/RPC/Pack.h>

namespace Calverin {
namespace Communication {

// The echo counters of one ICMP identifier on one port: LIST[4 x INT64].
struct EchoSnapshot {
  long echoRequestsReceived = 0;
  long echoRepliesReceived = 0;
  long echoRequestsSent = 0;
  long echoRepliesSent = 0;
};

// The counters with the system-clock time of their reading (nanoseconds since the epoch):
// LIST[INT64 timestamp, snapshot].
struct EchoResult {
  long timestamp = 0;
  EchoSnapshot snapshot;
};

inline RPC::RecursiveAttribute Pack(const EchoSnapshot& s) {
  return RPC::Detail::PackStruct(s.echoRequestsReceived, s.echoRepliesReceived, s.echoRequestsSent,
                                 s.echoRepliesSent);
}

inline RPC::RecursiveAttribute Pack(const EchoResult& r) { return RPC::Detail::PackStruct(r.timestamp, r.snapshot); }

// Both echo families report the same records.
namespace ICMPv4 {
using Snapshot = EchoSnapshot;
using ICMPv4Result = EchoResult;
}  // namespace ICMPv4

namespace ICMPv6 {
using Snapshot = EchoSnapshot;
using ICMPv6Result = EchoResult;
}  // namespace ICMPv6

}  // namespace Communication
}  // namespace Calverin
