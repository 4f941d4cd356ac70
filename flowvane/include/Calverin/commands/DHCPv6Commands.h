#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace DHCPv6 {

// Command tags of the "DHCPv6" family.
struct Create {};
// Answered when the exchange has ended; other requests are served meanwhile.
struct Perform {};
struct Release {};
#define CALVERIN_DHCPV6_TIMER_TAGS(MESSAGE) \
  struct Get##MESSAGE##InitialTimeout {};   \
  struct Get##MESSAGE##MaxTimeout {};       \
  struct Get##MESSAGE##MaxRetries {};       \
  struct Get##MESSAGE##MaxDuration {};      \
  struct Set##MESSAGE##InitialTimeout {};   \
  struct Set##MESSAGE##MaxTimeout {};       \
  struct Set##MESSAGE##MaxRetries {};       \
  struct Set##MESSAGE##MaxDuration {};
CALVERIN_DHCPV6_TIMER_TAGS(Solicit)
CALVERIN_DHCPV6_TIMER_TAGS(Request)
CALVERIN_DHCPV6_TIMER_TAGS(Confirm)
CALVERIN_DHCPV6_TIMER_TAGS(Renew)
CALVERIN_DHCPV6_TIMER_TAGS(Inform)
#undef CALVERIN_DHCPV6_TIMER_TAGS
struct GetReleaseEnabled {};
struct SetReleaseEnabled {};
struct GetRetransmissionPolicy {};
struct SetRetransmissionPolicy {};

// A port's DHCPv6 client: made through the port's identifier, then addressed through the
// identifier of a DHCPv6 session controller.
void RegisterCommands(FlowvaneServer& server);

namespace SessionInfo {

// Command tags of the "DHCPv6.SessionInfo" family.
struct CreateSessionInfo {};
struct GetCurrentStats {};

// The counters of the port's DHCPv6 client: made through a DHCPv6 session controller's
// identifier, then addressed through the information object's.
void RegisterCommands(FlowvaneServer& server);

}  // namespace SessionInfo
}  // namespace DHCPv6
}  // namespace Communication
}  // namespace Calverin
