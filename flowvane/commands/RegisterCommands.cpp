#include <Calverin/commands/RegisterCommands.h>

#include <Calverin/FlowvaneServer.h>
#include <Calverin/commands/InterfaceCommands.h>
#include <Calverin/commands/PortCommands.h>
#include <Calverin/commands/ServerCommands.h>
#include <Calverin/commands/VLANCommands.h>

namespace Calverin {
namespace Communication {

// The families register in this fixed order: the server refuses a name that is taken, so
// the order decides which family would fail. Families that this build lacks keep their
// place in the list below.
void RegisterCommands(FlowvaneServer& server) {
  Server::RegisterCommands(server);  // 1
  // 2 Schedule, 3 ScheduleGroup, 4 PacketDump
  Port::RegisterCommands(server);  // 5
  // 6 PPPoE::Client, 7 PPP, 8 IPv4, 9 IPv6, 10 ICMPv4, 11 ICMPv6, 12 IGMP,
  // 13 IGMP::ProtocolInfo, 14 IGMP::Schedule, 15 IGMP::SessionInfo
  Interface::RegisterCommands(server);  // 16
  // 17 MLD, 18 MLD::ProtocolInfo, 19 MLD::SessionInfo, 20 Stream, 21 Frame,
  // 22 FrameModifier, 23 Latency::Basic, 24 Latency::Tracker, 25 OutOfSequence, 26 Trigger,
  // 27 HTTP::Client, 28 HTTP::MultiClient, 29 HTTP::MultiServer, 30 HTTP::Server,
  // 31 HTTP::SessionInfo, 32 TCP::SessionInfo, 33 Telnet::Client, 34 RTP, 35 RTCP, 36 DHCPv4,
  // 37 DHCPv4::SessionInfo, 38 DHCPv6, 39 DHCPv6::SessionInfo
  VLAN::RegisterCommands(server);  // 40
  // 41 Capture, 42 SizeDistribution, 43 TCP::Socket.
}

}  // namespace Communication
}  // namespace Calverin
