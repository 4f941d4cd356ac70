#include "communication_impl/mobilestreamfunctions.h"

#include "communication_impl/ObjectBinding.h"

#include <Calverin/Communication/Binding.h>
#include <Calverin/Communication/RangedValue.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCMobileDevice.h>
#include <Calverin/RPCStream.h>

#include <limits>
#include <string>

namespace Calverin {
namespace Communication {
namespace Stream {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Object = RPCStream;
using Port = RangedValue<int, 1, std::numeric_limits<int>::max()>;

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
  Bind<Create, RemoteId>(daemon, [](ClientSession&, RemoteId id) {
    return Lookup<RPCMobileDevice>(id).addStream()->getRemoteId();
  });
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId id) { Lookup<Object>(id).destroy(); });
  BindSetting<SetInitialTimeToWait, long>(daemon, [](Object& s, long value) { s.setInitialTimeToWait(value); });
  BindSetting<SetInterFrameGap, long>(daemon, [](Object& s, long value) { s.setInterFrameGap(value); });
  BindSetting<SetNumberOfFrames, long>(daemon, [](Object& s, long value) { s.setNumberOfFrames(value); });
  BindReading<GetCounters, StreamResult>(daemon,
                                         [](Object& s) { return StreamResult(realTimeNow(), s.getCounters()); });
  BindReading<GetHistoryCounters, History>(daemon, [](Object& s) {
    auto cumulative = s.cumulativeHistoryCounters();
    auto interval = s.historyCounters();
    return History(realTimeNow(), std::move(interval), std::move(cumulative));
  });
  BindReading<GetIntervalDuration, long>(daemon, [](Object& s) -> long { return s.getIntervalDuration(); });
  BindSetting<SetIntervalDuration, long>(daemon, [](Object& s, long value) { s.setIntervalDuration(value); });
  BindSetting<SetTypeOfService, int>(daemon, [](Object& s, int value) { s.setTypeOfService(value); });
  // The ports read 0 until they are set.
  BindReading<GetLocalPort, int>(daemon, [](Object& s) { return static_cast<int>(s.getLocalPort()); });
  BindSetting<SetLocalPort, Port>(daemon, [](Object& s, Port port) { s.setLocalPort(port); });
  BindReading<GetRemoteAddress, std::string>(daemon, [](Object& s) { return s.getRemoteAddressText(); });
  BindSetting<SetRemoteAddress, std::string>(daemon,
                                             [](Object& s, const std::string& text) { s.setRemoteAddress(text); });
  BindReading<GetRemotePort, int>(daemon, [](Object& s) { return static_cast<int>(s.getRemotePort()); });
  BindSetting<SetRemotePort, Port>(daemon, [](Object& s, Port port) { s.setRemotePort(port); });
}

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
