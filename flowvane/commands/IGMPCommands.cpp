#include <Calverin/commands/IGMPCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/IGMPResults.h>
#include <Calverin/IGMPController.h>
#include <Calverin/IGMPIPMulticastListenSchedule.h>
#include <Calverin/IGMPInfoController.h>
#include <Calverin/IGMPJoinSchedule.h>
#include <Calverin/IGMPLeaveSchedule.h>
#include <Calverin/IGMPMemberSessionController.h>
#include <Calverin/IGMPMemberSessionInfoController.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/IPv4Controller.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/PackAddress.h>

#include <cstdint>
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

// Only the low 8 bits of the INT32 count; the object that receives the byte tests it.
template <typename E>
E LowByte(int value) {
  return static_cast<E>(static_cast<std::uint8_t>(value));
}

template <typename S>
RemoteId CreateSchedule(ClientSession&, RemoteId id) {
  return Lookup<IGMPMemberSessionController>(id).createChild<S>().getRemoteId();
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return IGMPController::Create(Lookup<IPv4Controller>(id).getFlowvanePortController()).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Lookup<IGMPController>(id).destroy(); });
  Bind<CreateSession, RemoteId>(server, [](ClientSession&, RemoteId id, int version, IPv4Address group) {
    IGMPMemberSessionController& session = IGMPMemberSessionController::Create(Lookup<IGMPController>(id), group);
    session.Initialize(LowByte<Version>(version));
    return session.getRemoteId();
  });
  Bind<DestroySession, void>(server,
                             [](ClientSession&, RemoteId id) { Lookup<IGMPMemberSessionController>(id).destroy(); });
  Bind<Join, void>(server, [](ClientSession&, RemoteId id) { Lookup<IGMPMemberSessionController>(id).Join(); });
  Bind<Leave, void>(server, [](ClientSession&, RemoteId id) { Lookup<IGMPMemberSessionController>(id).Leave(); });
  Bind<IPMulticastListen, void>(server,
                                [](ClientSession&, RemoteId id, int mode, std::vector<IPv4Address> sources) {
                                  Lookup<IGMPMemberSessionController>(id).IPMulticastListen(LowByte<FilterMode>(mode),
                                                                                            sources);
                                });
  Bind<CreateIPMulticastListenSchedule, RemoteId>(server, CreateSchedule<IGMPIPMulticastListenSchedule>);
  Bind<CreateJoinSchedule, RemoteId>(server, CreateSchedule<IGMPJoinSchedule>);
  Bind<CreateLeaveSchedule, RemoteId>(server, CreateSchedule<IGMPLeaveSchedule>);
}

namespace Schedule {

void RegisterCommands(FlowvaneServer& server) {
  Bind<SetFilterMode, void>(server, [](ClientSession&, RemoteId id, int mode) {
    Lookup<IGMPIPMulticastListenSchedule>(id).setFilterMode(LowByte<FilterMode>(mode));
  });
  Bind<SetSourceList, void>(server, [](ClientSession&, RemoteId id, std::vector<IPv4Address> sources) {
    Lookup<IGMPIPMulticastListenSchedule>(id).setSourceList(std::move(sources));
  });
}

}  // namespace Schedule

namespace ProtocolInfo {

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return IGMPInfoController::Create(Lookup<IGMPController>(id)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Lookup<IGMPInfoController>(id).destroy(); });
  BindWithBatch<GetCumulativeSnapshot, Result>(server, [](ClientSession&, RemoteId id) {
    return Lookup<IGMPInfoController>(id).getCumulativeSnapshot();
  });
}

}  // namespace ProtocolInfo

namespace SessionInfo {

void RegisterCommands(FlowvaneServer& server) {
  Bind<CreateMemberInfo, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return IGMPMemberSessionInfoController::Create(Lookup<IGMPMemberSessionController>(id)).getRemoteId();
  });
  Bind<CreateGroupInfo, RemoteId>(server, [](ClientSession&, RemoteId id, IPv4Address group) {
    return IGMPMemberSessionInfoController::Create(Lookup<IGMPController>(id), group).getRemoteId();
  });
  Bind<Destroy, void>(server,
                      [](ClientSession&, RemoteId id) { Lookup<IGMPMemberSessionInfoController>(id).destroy(); });
  BindWithBatch<GetCumulativeSnapshot, Result>(server, [](ClientSession&, RemoteId id) {
    return Lookup<IGMPMemberSessionInfoController>(id).getCumulativeSnapshot();
  });
}

}  // namespace SessionInfo

}  // namespace IGMP
}  // namespace Communication
}  // namespace Calverin
