/*
 * Registers the basic-trigger commands. Creation goes through the device named by the client's id.
 * The counter, filter and duration commands are bound in bulk for RPCTriggerBasic by the shared
 * binding helpers, which take the header's tags in their parameter order.
 */
#include "communication_impl/mobiletriggerfunctions.h"

#include "communication_impl/ObjectBinding.h"
#include "communication_impl/ReceiverCommands.h"

#include <Calverin/Communication/Binding.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCMobileDevice.h>
#include <Calverin/RPCTriggerBasic.h>

#include <utility>

namespace Calverin {
namespace Communication {
namespace Trigger {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Object = RPCTriggerBasic;

}  // namespace

void RegisterCommands(GHDaemon& daemon) {
  // The id is the device's; its addTrigger makes the trigger, and the reply is the trigger's own
  // id, which Destroy and every later command take.
  Bind<CreateBasic, RemoteId>(daemon, [](ClientSession&, RemoteId id) {
    return Lookup<RPCMobileDevice>(id).addTrigger()->getRemoteId();
  });
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId id) { Lookup<Object>(id).destroy(); });
  // Counters are the device's: nothing to clear here.
  Bind<ClearCounters, void>(daemon, [](ClientSession&, RemoteId) {});
  Binding::BindIntervalCounters<Object, Result, History, GetCounters, GetHistoryCounters, GetIntervalDuration,
                                SetIntervalDuration>(daemon);
  Binding::BindReceiverSettings<Object, GetFilterSourceAddress, SetFilterSourceAddress, GetFilterSourceUdpPort,
                                SetFilterSourceUdpPort, GetFilterDestinationUdpPort, SetFilterDestinationUdpPort,
                                GetDuration, SetDuration>(daemon);
}

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
