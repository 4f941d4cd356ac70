#pragma once

// The trigger commands: a device's basic triggers, their receive filter and duration, and
// their counters.

namespace Calverin {

class GHDaemon;

namespace Communication {
namespace Trigger {

struct CreateBasic {};
struct Destroy {};
struct ClearCounters {};
struct GetCounters {};
struct GetHistoryCounters {};
struct GetIntervalDuration {};
struct SetIntervalDuration {};
struct GetFilterSourceAddress {};
struct SetFilterSourceAddress {};
struct GetFilterSourceUdpPort {};
struct SetFilterSourceUdpPort {};
struct GetFilterDestinationUdpPort {};
struct SetFilterDestinationUdpPort {};
struct GetDuration {};
struct SetDuration {};

void RegisterCommands(::Calverin::GHDaemon& daemon);

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
