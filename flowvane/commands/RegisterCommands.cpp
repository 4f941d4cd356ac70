/*
 * Installs the whole remote command set on one FlowvaneServer by calling each protocol family's
 * RegisterCommands in turn, so the families listed here are everything a client can reach. Each
 * family binds its own tagged commands against the same server object. The controllers those
 * commands act on are looked up by RemoteId only when a command runs, never during registration. A
 * new family becomes reachable only once it has a line in the sequence below.
 */
#include <Calverin/commands/RegisterCommands.h>

#include <Calverin/FlowvaneServer.h>
#include <Calverin/commands/CaptureCommands.h>
#include <Calverin/commands/DHCPv4Commands.h>
#include <Calverin/commands/DHCPv6Commands.h>
#include <Calverin/commands/FrameCommands.h>
#include <Calverin/commands/FrameModifierCommands.h>
#include <Calverin/commands/HTTPClientCommands.h>
#include <Calverin/commands/HTTPMultiClientCommands.h>
#include <Calverin/commands/HTTPMultiServerCommands.h>
#include <Calverin/commands/HTTPServerCommands.h>
#include <Calverin/commands/HTTPSessionInfoCommands.h>
#include <Calverin/commands/ICMPv4Commands.h>
#include <Calverin/commands/ICMPv6Commands.h>
#include <Calverin/commands/IGMPCommands.h>
#include <Calverin/commands/IPv4Commands.h>
#include <Calverin/commands/IPv6Commands.h>
#include <Calverin/commands/InterfaceCommands.h>
#include <Calverin/commands/LatencyBasicCommands.h>
#include <Calverin/commands/LatencyTrackerCommands.h>
#include <Calverin/commands/MLDCommands.h>
#include <Calverin/commands/OutOfSequenceCommands.h>
#include <Calverin/commands/PPPCommands.h>
#include <Calverin/commands/PPPoEClientCommands.h>
#include <Calverin/commands/PacketDumpCommands.h>
#include <Calverin/commands/PortCommands.h>
#include <Calverin/commands/RTCPCommands.h>
#include <Calverin/commands/RTPCommands.h>
#include <Calverin/commands/ScheduleCommands.h>
#include <Calverin/commands/ScheduleGroupCommands.h>
#include <Calverin/commands/ServerCommands.h>
#include <Calverin/commands/SizeDistributionCommands.h>
#include <Calverin/commands/StreamCommands.h>
#include <Calverin/commands/TCPSessionInfoCommands.h>
#include <Calverin/commands/TCPSocketCommands.h>
#include <Calverin/commands/TelnetCommands.h>
#include <Calverin/commands/TriggerCommands.h>
#include <Calverin/commands/VLANCommands.h>

namespace Calverin {
namespace Communication {

// The families register in this fixed order: the server refuses a name that is taken, so
// the order decides which family would fail. Families that this build lacks keep their
// place in the list below.
void RegisterCommands(FlowvaneServer& server) {
  // Server-level queries (interfaces, version, users) and the StartPorts/StopPorts group commands
  // come first.
  Server::RegisterCommands(server);         // 1
  // Schedule acts on one schedule by id; ScheduleGroup, next, acts on whole lists of ids.
  Schedule::RegisterCommands(server);       // 2
  ScheduleGroup::RegisterCommands(server);  // 3
  PacketDump::RegisterCommands(server);     // 4
  Port::RegisterCommands(server);           // 5
  PPPoE::Client::RegisterCommands(server);  // 6
  PPP::RegisterCommands(server);            // 7
  IPv4::RegisterCommands(server);  // 8
  IPv6::RegisterCommands(server);    // 9
  ICMPv4::RegisterCommands(server);  // 10
  ICMPv6::RegisterCommands(server);  // 11
  // IGMP registers as four separate calls, one for each nested namespace.
  IGMP::RegisterCommands(server);               // 12
  IGMP::ProtocolInfo::RegisterCommands(server); // 13
  IGMP::Schedule::RegisterCommands(server);     // 14
  IGMP::SessionInfo::RegisterCommands(server);  // 15
  Interface::RegisterCommands(server);  // 16
  MLD::RegisterCommands(server);               // 17
  MLD::ProtocolInfo::RegisterCommands(server); // 18
  MLD::SessionInfo::RegisterCommands(server);  // 19
  // Stream's Create looks up a port id when it runs, so its tie to Port exists at command time,
  // not through this order.
  Stream::RegisterCommands(server);            // 20
  Frame::RegisterCommands(server);             // 21
  FrameModifier::RegisterCommands(server);     // 22
  Latency::Basic::RegisterCommands(server);    // 23
  Latency::Tracker::RegisterCommands(server);  // 24
  OutOfSequence::RegisterCommands(server);     // 25
  Trigger::RegisterCommands(server);           // 26
  HTTP::Client::RegisterCommands(server);  // 27
  HTTP::MultiClient::RegisterCommands(server);  // 28
  HTTP::MultiServer::RegisterCommands(server);  // 29
  HTTP::Server::RegisterCommands(server);       // 30
  HTTP::SessionInfo::RegisterCommands(server);  // 31
  // TCP::SessionInfo objects are created under a TCPSessionInfoParent found by id, while
  // TCP::Socket, registered last, creates under a port; the two TCP families register
  // independently.
  TCP::SessionInfo::RegisterCommands(server);  // 32
  Telnet::Client::RegisterCommands(server);    // 33
  RTP::RegisterCommands(server);                  // 34
  RTCP::RegisterCommands(server);                 // 35
  DHCPv4::RegisterCommands(server);               // 36
  DHCPv4::SessionInfo::RegisterCommands(server);  // 37
  DHCPv6::RegisterCommands(server);               // 38
  DHCPv6::SessionInfo::RegisterCommands(server);  // 39
  VLAN::RegisterCommands(server);              // 40
  Capture::RegisterCommands(server);           // 41
  // SizeDistribution and Trigger both bind CreateSizeDistributionTracker, each under its own
  // Create tag.
  SizeDistribution::RegisterCommands(server);  // 42
  TCP::Socket::RegisterCommands(server);       // 43
}

}  // namespace Communication
}  // namespace Calverin
