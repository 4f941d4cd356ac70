#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace DHCPv4 {

// Command tags of the "DHCPv4" family.
struct Create {};
// Answered when the exchange has ended; other requests are served meanwhile.
struct Perform {};
struct GetInitialDiscoverTimeout {};
struct GetMaximumDiscoverRetries {};
struct GetInitialRequestTimeout {};
struct GetMaximumRequestRetries {};
struct SetInitialDiscoverTimeout {};
struct SetMaximumDiscoverRetries {};
struct SetInitialRequestTimeout {};
struct SetMaximumRequestRetries {};
struct GetReleaseEnabled {};
struct SetReleaseEnabled {};
struct GetBroadcastFlag {};
struct SetBroadcastFlag {};
struct GetRetransmissionPolicy {};
struct SetRetransmissionPolicy {};
struct Release {};

// A port's DHCPv4 client: made through the port's identifier, then addressed through the
// identifier of a DHCPv4 session controller.
void RegisterCommands(FlowvaneServer& server);

namespace SessionInfo {

// Command tags of the "DHCPv4.SessionInfo" family.
struct CreateSessionInfo {};
struct GetCurrentStats {};
struct GetDHCPOptions {};
struct GetGiAddr {};
struct GetSiAddr {};
struct GetDHCPServerAddr {};
struct GetLeaseTime {};
struct GetTransactionID {};

// What the port's DHCPv4 client learnt: made through a DHCPv4 session controller's
// identifier, then addressed through the information object's.
void RegisterCommands(FlowvaneServer& server);

}  // namespace SessionInfo
}  // namespace DHCPv4
}  // namespace Communication
}  // namespace Calverin
