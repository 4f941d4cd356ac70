#include "communication_impl/mobiletriggerfunctions.h"

#include "communication_impl/ObjectBinding.h"

#include <Calverin/Communication/Binding.h>
#include <Calverin/Communication/RangedValue.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCMobileDevice.h>
#include <Calverin/RPCTriggerBasic.h>

#include <limits>
#include <string>

namespace Calverin {
namespace Communication {
namespace Trigger {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Object = RPCTriggerBasic;
using Port = RangedValue<int, 1, std::numeric_limits<int>::max()>;
using Duration = RangedValue<long, 1, std::numeric_limits<long>::max()>;

using Commands = Binding::ObjectCommands<Object>;

}  // namespace

void RegisterCommands(GHDaemon& daemon) {
  Bind<CreateBasic, RemoteId>(daemon, [](ClientSession&, RemoteId id) {
    return Lookup<RPCMobileDevice>(id).addTrigger()->getRemoteId();
  });
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId id) { Lookup<Object>(id).destroy(); });
  // Counters are the device's: nothing to clear here.
  Bind<ClearCounters, void>(daemon, [](ClientSession&, RemoteId) {});
  Commands::Reading<GetCounters, Result>(daemon, [](Object& t) { return Result(realTimeNow(), t.getCounters()); });
  Commands::Reading<GetHistoryCounters, History>(daemon, [](Object& t) {
    auto interval = t.historyCounters();
    auto cumulative = t.cumulativeHistoryCounters();
    return History(realTimeNow(), std::move(interval), std::move(cumulative));
  });
  Commands::Reading<GetIntervalDuration, long>(daemon, [](Object& t) -> long { return t.getIntervalDuration(); });
  Commands::Setting<SetIntervalDuration, long>(daemon, [](Object& t, long value) { t.setIntervalDuration(value); });
  Commands::Reading<GetFilterSourceAddress, std::string>(daemon, [](Object& t) { return t.getFilterSourceAddressText(); });
  Commands::Setting<SetFilterSourceAddress, std::string>(
      daemon, [](Object& t, const std::string& text) { t.setFilterSourceAddress(text); });
  // Ranged getters refuse what was never set with InvalidConfig "0".
  Commands::Reading<GetFilterSourceUdpPort, int>(
      daemon, [](Object& t) { return Port::Check(static_cast<int>(t.getFilterSourceUdpPort())); });
  Commands::Setting<SetFilterSourceUdpPort, Port>(daemon, [](Object& t, Port port) { t.setFilterSourceUdpPort(port); });
  Commands::Reading<GetFilterDestinationUdpPort, int>(
      daemon, [](Object& t) { return Port::Check(static_cast<int>(t.getFilterDestinationUdpPort())); });
  Commands::Setting<SetFilterDestinationUdpPort, Port>(
      daemon, [](Object& t, Port port) { t.setFilterDestinationUdpPort(port); });
  Commands::Reading<GetDuration, long>(daemon, [](Object& t) { return Duration::Check(t.getDuration()); });
  Commands::Setting<SetDuration, Duration>(daemon, [](Object& t, Duration duration) { t.setDuration(duration); });
}

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
