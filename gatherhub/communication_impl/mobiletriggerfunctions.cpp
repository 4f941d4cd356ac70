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

template <typename Tag, typename R, typename Read>
void BindReading(GHDaemon& daemon, Read read) {
  Binding::BindReading<Object, Tag, R>(daemon, read);
}

template <typename Tag, typename Value, typename Set>
void BindSetting(GHDaemon& daemon, Set set) {
  Binding::BindSetting<Object, Tag, Value>(daemon, set);
}

}  // namespace

void RegisterCommands(GHDaemon& daemon) {
  Bind<CreateBasic, RemoteId>(daemon, [](ClientSession&, RemoteId id) {
    return Lookup<RPCMobileDevice>(id).addTrigger()->getRemoteId();
  });
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId id) { Lookup<Object>(id).destroy(); });
  // Counters are the device's: nothing to clear here.
  Bind<ClearCounters, void>(daemon, [](ClientSession&, RemoteId) {});
  BindReading<GetCounters, Result>(daemon, [](Object& t) { return Result(realTimeNow(), t.getCounters()); });
  BindReading<GetHistoryCounters, History>(daemon, [](Object& t) {
    auto interval = t.historyCounters();
    auto cumulative = t.cumulativeHistoryCounters();
    return History(realTimeNow(), std::move(interval), std::move(cumulative));
  });
  BindReading<GetIntervalDuration, long>(daemon, [](Object& t) -> long { return t.getIntervalDuration(); });
  BindSetting<SetIntervalDuration, long>(daemon, [](Object& t, long value) { t.setIntervalDuration(value); });
  BindReading<GetFilterSourceAddress, std::string>(daemon, [](Object& t) { return t.getFilterSourceAddressText(); });
  BindSetting<SetFilterSourceAddress, std::string>(
      daemon, [](Object& t, const std::string& text) { t.setFilterSourceAddress(text); });
  // Ranged getters refuse what was never set with InvalidConfig "0".
  BindReading<GetFilterSourceUdpPort, int>(
      daemon, [](Object& t) { return Port::Check(static_cast<int>(t.getFilterSourceUdpPort())); });
  BindSetting<SetFilterSourceUdpPort, Port>(daemon, [](Object& t, Port port) { t.setFilterSourceUdpPort(port); });
  BindReading<GetFilterDestinationUdpPort, int>(
      daemon, [](Object& t) { return Port::Check(static_cast<int>(t.getFilterDestinationUdpPort())); });
  BindSetting<SetFilterDestinationUdpPort, Port>(
      daemon, [](Object& t, Port port) { t.setFilterDestinationUdpPort(port); });
  BindReading<GetDuration, long>(daemon, [](Object& t) { return Duration::Check(t.getDuration()); });
  BindSetting<SetDuration, Duration>(daemon, [](Object& t, Duration duration) { t.setDuration(duration); });
}

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
