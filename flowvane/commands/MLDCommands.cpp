#include <Calverin/commands/MLDCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/MLDResults.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/IPv6Controller.h>
#include <Calverin/MLDController.h>
#include <Calverin/MLDInfoController.h>
#include <Calverin/MLDMulticastListenerSessionController.h>
#include <Calverin/MLDMulticastListenerSessionInfoController.h>
#include <Calverin/MLDv1StartSchedule.h>
#include <Calverin/MLDv1StopSchedule.h>
#include <Calverin/MLDv2IPMulticastListenSchedule.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/PackAddress.h>

#include <cstdint>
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

// Only the low 8 bits of the INT32 count; the object that receives the byte tests it.
template <typename E>
E LowByte(int value) {
  return static_cast<E>(static_cast<std::uint8_t>(value));
}

template <typename S>
RemoteId CreateSchedule(ClientSession&, RemoteId id) {
  return Lookup<MLDMulticastListenerSessionController>(id).createChild<S>().getRemoteId();
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return MLDController::Create(Lookup<IPv6Controller>(id).getFlowvanePortController()).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Lookup<MLDController>(id).destroy(); });
  Bind<CreateSession, RemoteId>(server, [](ClientSession&, RemoteId id, int version, IPv6Address group) {
    MLDMulticastListenerSessionController& session =
        MLDMulticastListenerSessionController::Create(Lookup<MLDController>(id), group);
    session.Initialize(LowByte<Version>(version));
    return session.getRemoteId();
  });
  Bind<DestroySession, void>(
      server, [](ClientSession&, RemoteId id) { Lookup<MLDMulticastListenerSessionController>(id).destroy(); });
  Bind<StartListening, void>(
      server, [](ClientSession&, RemoteId id) { Lookup<MLDMulticastListenerSessionController>(id).StartListening(); });
  Bind<StopListening, void>(
      server, [](ClientSession&, RemoteId id) { Lookup<MLDMulticastListenerSessionController>(id).StopListening(); });
  Bind<IPv6MulticastListen, void>(server, [](ClientSession&, RemoteId id, int mode, std::vector<IPv6Address> sources) {
    Lookup<MLDMulticastListenerSessionController>(id).IPv6MulticastListen(LowByte<FilterMode>(mode), sources);
  });
  Bind<CreateStartSchedule, RemoteId>(server, CreateSchedule<MLDv1StartSchedule>);
  Bind<CreateStopSchedule, RemoteId>(server, CreateSchedule<MLDv1StopSchedule>);
  Bind<CreateIPMulticastListenSchedule, RemoteId>(server, CreateSchedule<MLDv2IPMulticastListenSchedule>);
  Bind<Schedule::SetFilterMode, void>(server, [](ClientSession&, RemoteId id, int mode) {
    Lookup<MLDv2IPMulticastListenSchedule>(id).setFilterMode(LowByte<FilterMode>(mode));
  });
  Bind<Schedule::SetSourceList, void>(server, [](ClientSession&, RemoteId id, std::vector<IPv6Address> sources) {
    Lookup<MLDv2IPMulticastListenSchedule>(id).setSourceList(std::move(sources));
  });
}

namespace ProtocolInfo {

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return MLDInfoController::Create(Lookup<MLDController>(id)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Lookup<MLDInfoController>(id).destroy(); });
  BindWithBatch<GetCumulativeSnapshot, Result>(server, [](ClientSession&, RemoteId id) {
    return Lookup<MLDInfoController>(id).getCumulativeSnapshot();
  });
}

}  // namespace ProtocolInfo

namespace SessionInfo {

void RegisterCommands(FlowvaneServer& server) {
  Bind<CreateSessionInfo, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return MLDMulticastListenerSessionInfoController::Create(Lookup<MLDMulticastListenerSessionController>(id))
        .getRemoteId();
  });
  Bind<CreateMulticastAddressInfo, RemoteId>(server, [](ClientSession&, RemoteId id, IPv6Address group) {
    return MLDMulticastListenerSessionInfoController::Create(Lookup<MLDController>(id), group).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) {
    Lookup<MLDMulticastListenerSessionInfoController>(id).destroy();
  });
  BindWithBatch<GetCumulativeSnapshot, Result>(server, [](ClientSession&, RemoteId id) {
    return Lookup<MLDMulticastListenerSessionInfoController>(id).getCumulativeSnapshot();
  });
}

}  // namespace SessionInfo

}  // namespace MLD
}  // namespace Communication
}  // namespace Calverin
