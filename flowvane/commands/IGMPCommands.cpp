/*
 * Registers four IGMP command groups. The first covers the protocol controller and its member
 * sessions, with join, leave and multicast-listen actions and schedule creation. The others cover
 * settings on listen schedules, protocol-level info objects, and per-member or per-group session
 * info objects. Shared handler shapes come from MembershipBindings instantiated for the member
 * session and IGMP controller types, while lambdas cover calls with IGMP-specific arguments. An
 * IGMPController is created from an IPv4 controller's id, and member sessions from an
 * IGMPController's id.
 */
#include <Calverin/commands/IGMPCommands.h>

#include "commands/Bind.h"
#include "commands/MembershipBindings.h"

#include <Calverin/Communication/IGMPResults.h>
#include <Calverin/Controllers/IGMPController.h>
#include <Calverin/Controllers/IGMPIPMulticastListenSchedule.h>
#include <Calverin/Controllers/IGMPInfoController.h>
#include <Calverin/Controllers/IGMPJoinSchedule.h>
#include <Calverin/Controllers/IGMPLeaveSchedule.h>
#include <Calverin/Controllers/IGMPMemberSessionController.h>
#include <Calverin/Controllers/IGMPMemberSessionInfoController.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/PackAddress.h>

#include <vector>

namespace Calverin {
namespace Communication {
namespace IGMP {

namespace {

using Binding::Bind;
using Binding::BindWithBatch;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Family = Binding::MembershipBindings<IGMPMemberSessionController, IGMPController>;

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  // The id names an IPv4Controller; the IGMP controller is built on that IPv4 controller's
  // FlowvanePortController, not on the IPv4 controller itself.
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return IGMPController::Create(Lookup<IPv4Controller>(id).getFlowvanePortController()).getRemoteId();
  });
  Bind<Destroy, void>(server, Family::destroy<IGMPController>);
  Bind<CreateSession, RemoteId>(server, [](ClientSession&, RemoteId id, int version, IPv4Address group) {
    // Creates the session for the group and calls Initialize with the version; the id is replied
    // only after Initialize returns.
    IGMPMemberSessionController& session = IGMPMemberSessionController::Create(Lookup<IGMPController>(id), group);
    session.Initialize(Family::lowByte<Version>(version));
    return session.getRemoteId();
  });
  Bind<DestroySession, void>(server, Family::destroy<IGMPMemberSessionController>);
  Bind<Join, void>(server, [](ClientSession&, RemoteId id) { Lookup<IGMPMemberSessionController>(id).Join(); });
  Bind<Leave, void>(server, [](ClientSession&, RemoteId id) { Lookup<IGMPMemberSessionController>(id).Leave(); });
  // The mode int goes through Family::lowByte as a FilterMode and is passed on with the source
  // list; SetFilterMode on a schedule uses the same conversion.
  Bind<IPMulticastListen, void>(server, [](ClientSession&, RemoteId id, int mode, std::vector<IPv4Address> sources) {
    Lookup<IGMPMemberSessionController>(id).IPMulticastListen(Family::lowByte<FilterMode>(mode), sources);
  });
  Bind<CreateIPMulticastListenSchedule, RemoteId>(server, Family::createSchedule<IGMPIPMulticastListenSchedule>);
  Bind<CreateJoinSchedule, RemoteId>(server, Family::createSchedule<IGMPJoinSchedule>);
  Bind<CreateLeaveSchedule, RemoteId>(server, Family::createSchedule<IGMPLeaveSchedule>);
}

namespace Schedule {

void RegisterCommands(FlowvaneServer& server) {
  Bind<SetFilterMode, void>(server, [](ClientSession&, RemoteId id, int mode) {
    Lookup<IGMPIPMulticastListenSchedule>(id).setFilterMode(Family::lowByte<FilterMode>(mode));
  });
  Bind<SetSourceList, void>(server, [](ClientSession&, RemoteId id, std::vector<IPv4Address> sources) {
    // The source list is moved into the schedule, since the handler owns its copy and has no
    // further use for it.
    Lookup<IGMPIPMulticastListenSchedule>(id).setSourceList(std::move(sources));
  });
}

}  // namespace Schedule

namespace ProtocolInfo {

void RegisterCommands(FlowvaneServer& server) {
  // The info object is created from an IGMPController id.
  Bind<Create, RemoteId>(server, Family::createInfo<IGMPInfoController, IGMPController>);
  Bind<Destroy, void>(server, Family::destroy<IGMPInfoController>);
  BindWithBatch<GetCumulativeSnapshot, Result>(server, Family::getCumulativeSnapshot<IGMPInfoController>);
}

}  // namespace ProtocolInfo

namespace SessionInfo {

void RegisterCommands(FlowvaneServer& server) {
  Bind<CreateMemberInfo, RemoteId>(server,
                                   Family::createInfo<IGMPMemberSessionInfoController, IGMPMemberSessionController>);
  // The group variant is instantiated with IPv4Address rather than a session controller type.
  Bind<CreateGroupInfo, RemoteId>(server, Family::createGroupInfo<IGMPMemberSessionInfoController, IPv4Address>);
  Bind<Destroy, void>(server, Family::destroy<IGMPMemberSessionInfoController>);
  BindWithBatch<GetCumulativeSnapshot, Result>(server, Family::getCumulativeSnapshot<IGMPMemberSessionInfoController>);
}

}  // namespace SessionInfo

}  // namespace IGMP
}  // namespace Communication
}  // namespace Calverin
