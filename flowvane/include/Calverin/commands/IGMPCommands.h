#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace IGMP {

// Command tags of the "IGMP" family.
struct Create {};
struct Destroy {};
struct CreateSession {};
struct DestroySession {};
struct Join {};
struct Leave {};
struct IPMulticastListen {};
struct CreateIPMulticastListenSchedule {};
struct CreateJoinSchedule {};
struct CreateLeaveSchedule {};

// A port's IGMP object (made from its IPv4 object), its memberships and their schedules.
void RegisterCommands(FlowvaneServer& server);

namespace Schedule {

struct SetFilterMode {};
struct SetSourceList {};

// The settings of a listen schedule.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Schedule

namespace ProtocolInfo {

struct Create {};
struct Destroy {};
struct GetCumulativeSnapshot {};

// The counters of a port's IGMP layer.
void RegisterCommands(FlowvaneServer& server);

}  // namespace ProtocolInfo

namespace SessionInfo {

struct CreateMemberInfo {};
struct CreateGroupInfo {};
struct Destroy {};
struct GetCumulativeSnapshot {};

// The counters of one membership, found by its session object or by group.
void RegisterCommands(FlowvaneServer& server);

}  // namespace SessionInfo

}  // namespace IGMP
}  // namespace Communication
}  // namespace Calverin
