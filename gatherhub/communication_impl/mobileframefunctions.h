#pragma once

// The frame commands: the one frame of a device stream, its bytes, its time tag and the
// counters of what the device sent of it.

namespace Calverin {

class GHDaemon;

namespace Communication {
namespace Frame {

struct Create {};
struct Destroy {};
struct SetBytes {};
struct EnableTag {};
struct GetTagFormat {};
struct GetTagMetrics {};
struct GetTagPosition {};
struct SetTagPosition {};
struct SetAutomaticTagPosition {};
struct SetL3AutoChecksumEnabled {};
struct SetL3AutoLengthEnabled {};
struct SetL4AutoChecksumEnabled {};
struct SetL4AutoLengthEnabled {};
struct SetPayload {};
struct GetCumulativeSnapshot {};
struct GetHistoryCounters {};
struct GetIntervalDuration {};
struct SetIntervalDuration {};

void RegisterCommands(::Calverin::GHDaemon& daemon);

}  // namespace Frame
}  // namespace Communication
}  // namespace Calverin
