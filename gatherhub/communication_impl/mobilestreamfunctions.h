#pragma once

// The stream commands: a device's streams, their timing, ports and address, and the
// counters of what the device sent.

namespace Calverin {

class GHDaemon;

namespace Communication {
namespace Stream {

struct Create {};
struct Destroy {};
struct SetInitialTimeToWait {};
struct SetInterFrameGap {};
struct SetNumberOfFrames {};
struct GetCounters {};
struct GetHistoryCounters {};
struct GetIntervalDuration {};
struct SetIntervalDuration {};
struct SetTypeOfService {};
struct GetLocalPort {};
struct SetLocalPort {};
struct GetRemoteAddress {};
struct SetRemoteAddress {};
struct GetRemotePort {};
struct SetRemotePort {};

void RegisterCommands(::Calverin::GHDaemon& daemon);

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
