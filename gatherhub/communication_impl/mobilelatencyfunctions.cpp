/*
 * Registers the basic latency commands. Create adds a measurement to a device, and the other
 * commands address it by its own id. Counters, the receiver filter and duration, and the latency
 * tags are bound through shared helpers. ClearCounters does nothing, and the callback handed to
 * the tag helper throws UnsupportedConfig.
 */
#include "communication_impl/mobilelatencyfunctions.h"

#include "communication_impl/LatencyTagCommands.h"
#include "communication_impl/ObjectBinding.h"
#include "communication_impl/ReceiverCommands.h"

#include <Calverin/Communication/LatencyBasicResults.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCLatencyBasic.h>
#include <Calverin/RPCMobileDevice.h>
#include <Calverin/ThrowLog.h>

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Basic {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Object = RPCLatencyBasic;
}  // namespace

void RegisterCommands(GHDaemon& daemon) {
  // The id here is the device's, and the reply is the new measurement's id.
  Bind<Create, RemoteId>(daemon, [](ClientSession&, RemoteId id) {
    return Lookup<RPCMobileDevice>(id).addLatencyBasic()->getRemoteId();
  });
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId id) { Lookup<Object>(id).destroy(); });
  // Counters are the device's: nothing to clear here.
  Bind<ClearCounters, void>(daemon, [](ClientSession&, RemoteId) {});
  Binding::BindIntervalCounters<Object, Result, History, GetCounters, GetHistoryCounters, GetIntervalDuration,
                                SetIntervalDuration>(daemon);
  Binding::BindReceiverSettings<Object, GetFilterSourceAddress, SetFilterSourceAddress, GetFilterSourceUdpPort,
                                SetFilterSourceUdpPort, GetFilterDestinationUdpPort, SetFilterDestinationUdpPort,
                                GetDuration, SetDuration>(daemon);
  // One callback is passed along with the nine tag command tags; it throws UnsupportedConfig
  // without a text.
  Binding::BindLatencyTagCommands<GetTagFormat, GetTagMetrics, GetTagPosition, SetTagFormat, SetTagMetrics,
                                  SetTagPosition, SetDefaultTagFormat, SetDefaultTagMetrics, SetDefaultTagPosition>(
      daemon, [] { GH_THROW(UnsupportedConfig); });
}

}  // namespace Basic
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
