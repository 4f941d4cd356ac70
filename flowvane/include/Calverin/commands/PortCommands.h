#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Port {

// Command tags of the "Port" family.
struct Create {};
struct Destroy {};
struct SetMAC {};
struct GetMaximumMDL {};
struct GetMDL {};
struct SetMDL {};
struct Start {};
struct Stop {};
struct GetCounters {};
struct ResetCounters {};
struct GetHistoryCounters {};
struct GetIntervalDuration {};
struct SetIntervalDuration {};
struct GetIntervalCount {};
struct SetIntervalCount {};
struct CapabilitiesGet {};

// Traffic ports: creation on an interface (destroyed with the creating client's
// connection at the latest), MAC, MDL, sending, counters, history and capabilities.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Port
}  // namespace Communication
}  // namespace Calverin
