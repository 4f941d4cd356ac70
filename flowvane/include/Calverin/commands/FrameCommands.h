#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Frame {

// Command tags of the "Frame" family, in registration order.
struct Create {};
struct Destroy {};
struct SetBytes {};
struct GetL3AutoLengthEnabled {};
struct SetL3AutoLengthEnabled {};
struct GetL3AutoChecksumEnabled {};
struct SetL3AutoChecksumEnabled {};
struct GetL4AutoLengthEnabled {};
struct SetL4AutoLengthEnabled {};
struct GetL4AutoChecksumEnabled {};
struct SetL4AutoChecksumEnabled {};
struct EnableTag {};
struct GetTagFormat {};
struct GetTagMetrics {};
struct GetTagPosition {};
struct SetTagPosition {};
struct SetAutomaticTagPosition {};
struct SetGrowingSizeModifier {};
struct SetRandomSizeModifier {};
struct GetIntervalDuration {};
struct SetIntervalDuration {};
struct GetIntervalBufferLength {};
struct SetIntervalBufferLength {};
struct ClearCounters {};
struct GetHistoryCounters {};
struct GetCumulativeSnapshot {};
struct GetFrameSizeModifierResult {};

// The frame templates of a stream and what was sent of each.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Frame
}  // namespace Communication
}  // namespace Calverin
