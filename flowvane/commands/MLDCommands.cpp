/*
 * Registers the MLD commands in three groups: the layer and its listener sessions, the protocol
 * counters, and the per-session counters. An MLD layer is created over the port of an IPv6 object,
 * sessions are created under a layer for one group, and schedules are created as children of a
 * session; each later command finds its object by RemoteId. The shared MembershipBindings helpers
 * supply the destroy, schedule, info and snapshot functions, and narrow integer version and mode
 * arguments to their low byte.
 */
#include <Calverin/commands/MLDCommands.h>

#include "commands/Bind.h"
#include "commands/MembershipBindings.h"

#include <Calverin/Communication/MLDResults.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Controllers/IPv6Controller.h>
#include <Calverin/Controllers/MLDController.h>
#include <Calverin/Controllers/MLDInfoController.h>
#include <Calverin/Controllers/MLDMulticastListenerSessionController.h>
#include <Calverin/Controllers/MLDMulticastListenerSessionInfoController.h>
#include <Calverin/Controllers/MLDv1StartSchedule.h>
#include <Calverin/Controllers/MLDv1StopSchedule.h>
#include <Calverin/Controllers/MLDv2IPMulticastListenSchedule.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/PackAddress.h>

#include <vector>

namespace Calverin {
namespace Communication {
namespace MLD {

namespace {

using Binding::Bind;
using Binding::BindWithBatch;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Family = Binding::MembershipBindings<MLDMulticastListenerSessionController, MLDController>;

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return MLDController::Create(Lookup<IPv6Controller>(id).getFlowvanePortController()).getRemoteId();
  });
  Bind<Destroy, void>(server, Family::destroy<MLDController>);
  // The version is narrowed to its low byte, so 258 arrives as 2, and the session is initialized
  // with it before its id is returned to the client.
  Bind<CreateSession, RemoteId>(server, [](ClientSession&, RemoteId id, int version, IPv6Address group) {
    MLDMulticastListenerSessionController& session =
        MLDMulticastListenerSessionController::Create(Lookup<MLDController>(id), group);
    session.Initialize(Family::lowByte<Version>(version));
    return session.getRemoteId();
  });
  Bind<DestroySession, void>(server, Family::destroy<MLDMulticastListenerSessionController>);
  Bind<StartListening, void>(
      server, [](ClientSession&, RemoteId id) { Lookup<MLDMulticastListenerSessionController>(id).StartListening(); });
  Bind<StopListening, void>(
      server, [](ClientSession&, RemoteId id) { Lookup<MLDMulticastListenerSessionController>(id).StopListening(); });
  // The filter mode is narrowed the same way, and the source list is handed to the session in one
  // call.
  Bind<IPv6MulticastListen, void>(server, [](ClientSession&, RemoteId id, int mode, std::vector<IPv6Address> sources) {
    Lookup<MLDMulticastListenerSessionController>(id).IPv6MulticastListen(Family::lowByte<FilterMode>(mode), sources);
  });
  // Each schedule kind is created as a child of the session named by the RemoteId.
  Bind<CreateStartSchedule, RemoteId>(server, Family::createSchedule<MLDv1StartSchedule>);
  Bind<CreateStopSchedule, RemoteId>(server, Family::createSchedule<MLDv1StopSchedule>);
  Bind<CreateIPMulticastListenSchedule, RemoteId>(server, Family::createSchedule<MLDv2IPMulticastListenSchedule>);
  Bind<Schedule::SetFilterMode, void>(server, [](ClientSession&, RemoteId id, int mode) {
    Lookup<MLDv2IPMulticastListenSchedule>(id).setFilterMode(Family::lowByte<FilterMode>(mode));
  });
  // The source list is moved into the schedule, so no copy of the vector is made here.
  Bind<Schedule::SetSourceList, void>(server, [](ClientSession&, RemoteId id, std::vector<IPv6Address> sources) {
    Lookup<MLDv2IPMulticastListenSchedule>(id).setSourceList(std::move(sources));
  });
}

namespace ProtocolInfo {

void RegisterCommands(FlowvaneServer& server) {
  // Counters for the whole MLD layer, created over the layer object named by the RemoteId.
  Bind<Create, RemoteId>(server, Family::createInfo<MLDInfoController, MLDController>);
  Bind<Destroy, void>(server, Family::destroy<MLDInfoController>);
  BindWithBatch<GetCumulativeSnapshot, Result>(server, Family::getCumulativeSnapshot<MLDInfoController>);
}

}  // namespace ProtocolInfo

namespace SessionInfo {

void RegisterCommands(FlowvaneServer& server) {
  using Info = MLDMulticastListenerSessionInfoController;
  Bind<CreateSessionInfo, RemoteId>(server, Family::createInfo<Info, MLDMulticastListenerSessionController>);
  // Group counters are created over the MLD layer named by the RemoteId, not over a session.
  Bind<CreateMulticastAddressInfo, RemoteId>(server, Family::createGroupInfo<Info, IPv6Address>);
  Bind<Destroy, void>(server, Family::destroy<Info>);
  BindWithBatch<GetCumulativeSnapshot, Result>(server, Family::getCumulativeSnapshot<Info>);
}

}  // namespace SessionInfo

}  // namespace MLD
}  // namespace Communication
}  // namespace Calverin
