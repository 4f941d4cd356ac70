/*
 * Registers the latency tracker commands on RPCLatencyDistribution objects that Create adds to a
 * device. The range and bucket readings come from the object itself. The receiver filter, the
 * duration and the tag commands go through shared helpers, with refuse as the tag callback.
 * SetFilter is refused whatever its text, and Reset does nothing.
 */
#include "communication_impl/mobilelatencytrackerfunctions.h"

#include "communication_impl/LatencyTagCommands.h"
#include "communication_impl/ObjectBinding.h"
#include "communication_impl/ReceiverCommands.h"

#include <Calverin/Communication/LatencyTrackerResults.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCLatencyDistribution.h>
#include <Calverin/RPCMobileDevice.h>
#include <Calverin/ThrowLog.h>

#include <string>
#include <utility>

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Tracker {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Object = RPCLatencyDistribution;
using Commands = Binding::ObjectCommands<Object>;

// SetFilter and the tag callback both use this. It is marked noreturn, so its callers rely on it
// never returning.
[[noreturn]] void refuse() { GH_THROW(UnsupportedConfig); }

}  // namespace

void RegisterCommands(GHDaemon& daemon) {
  Bind<Create, RemoteId>(daemon, [](ClientSession&, RemoteId id) {
    return Lookup<RPCMobileDevice>(id).addLatencyDistribution()->getRemoteId();
  });
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId id) { Lookup<Object>(id).destroy(); });
  // A device filters by address and ports only.
  Bind<SetFilter, void>(daemon, [](ClientSession&, RemoteId, std::string) { refuse(); });
  // The pair holds the minimum first and the maximum second, read with two separate calls.
  Commands::Reading<GetRange, std::pair<long, long>>(
      daemon, [](Object& l) { return std::pair<long, long>(l.getRangeMinimum(), l.getRangeMaximum()); });
  // Both bounds go to setRange in a single call, so any check between them is left to the object.
  Bind<SetRange, void>(daemon, [](ClientSession&, RemoteId id, long minimum, long maximum) {
    Lookup<Object>(id).setRange(minimum, maximum);
  });
  // Counters are the device's: nothing to reset here.
  Bind<Reset, void>(daemon, [](ClientSession&, RemoteId) {});
  Commands::Reading<GetCounters, Result>(daemon, [](Object& l) { return l.getCounters(); });
  // The bucket count is narrowed to int for the reply.
  Commands::Reading<GetBucketCount, int>(daemon, [](Object& l) { return static_cast<int>(l.getBucketCount()); });
  Commands::Reading<GetBucketWidth, long>(daemon, [](Object& l) -> long { return l.getBucketWidth(); });
  Binding::BindReceiverSettings<Object, GetFilterSourceAddress, SetFilterSourceAddress, GetFilterSourceUdpPort,
                                SetFilterSourceUdpPort, GetFilterDestinationUdpPort, SetFilterDestinationUdpPort,
                                GetDuration, SetDuration>(daemon);
  Binding::BindLatencyTagCommands<GetTagFormat, GetTagMetrics, GetTagPosition, SetTagFormat, SetTagMetrics,
                                  SetTagPosition, SetDefaultTagFormat, SetDefaultTagMetrics, SetDefaultTagPosition>(
      daemon, [] { refuse(); });
}

}  // namespace Tracker
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
