/*
 * Registers the stream commands with the daemon, binding each command tag from the header to a
 * handler that receives the client's RemoteId. Create goes through the owning device, and the new
 * stream's RemoteId becomes the reply. Every later command names the stream itself, which the
 * object-command helpers look up as an RPCStream before calling the handler.
 */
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

using Commands = Binding::ObjectCommands<Object>;

}  // namespace

void RegisterCommands(GHDaemon& daemon) {
  // The id here is the device's, since Lookup resolves it as an RPCMobileDevice; the client then
  // uses the returned stream id for all further stream commands.
  Bind<Create, RemoteId>(daemon, [](ClientSession&, RemoteId id) {
    return Lookup<RPCMobileDevice>(id).addStream()->getRemoteId();
  });
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId id) { Lookup<Object>(id).destroy(); });
  Commands::Setting<SetInitialTimeToWait, long>(daemon, [](Object& s, long value) { s.setInitialTimeToWait(value); });
  Commands::Setting<SetInterFrameGap, long>(daemon, [](Object& s, long value) { s.setInterFrameGap(value); });
  Commands::Setting<SetNumberOfFrames, long>(daemon, [](Object& s, long value) { s.setNumberOfFrames(value); });
  // The counters are stamped with realTimeNow, nanoseconds since the Unix epoch from
  // CLOCK_REALTIME, taken when the command is served.
  Commands::Reading<GetCounters, StreamResult>(daemon,
                                         [](Object& s) { return StreamResult(realTimeNow(), s.getCounters()); });
  Commands::Reading<GetHistoryCounters, History>(daemon, [](Object& s) {
    // The interval and cumulative counters go out in one History, under a single timestamp.
    auto cumulative = s.cumulativeHistoryCounters();
    auto interval = s.historyCounters();
    return History(realTimeNow(), std::move(interval), std::move(cumulative));
  });
  Commands::Reading<GetIntervalDuration, long>(daemon, [](Object& s) -> long { return s.getIntervalDuration(); });
  Commands::Setting<SetIntervalDuration, long>(daemon, [](Object& s, long value) { s.setIntervalDuration(value); });
  Commands::Setting<SetTypeOfService, int>(daemon, [](Object& s, int value) { s.setTypeOfService(value); });
  // The ports read 0 until they are set.
  Commands::Reading<GetLocalPort, int>(daemon, [](Object& s) { return static_cast<int>(s.getLocalPort()); });
  // Port is a RangedValue over 1 to the largest int, so a port of 0 or below lies outside this
  // setter's parameter range.
  Commands::Setting<SetLocalPort, Port>(daemon, [](Object& s, Port port) { s.setLocalPort(port); });
  Commands::Reading<GetRemoteAddress, std::string>(daemon, [](Object& s) { return s.getRemoteAddressText(); });
  Commands::Setting<SetRemoteAddress, std::string>(daemon,
                                             [](Object& s, const std::string& text) { s.setRemoteAddress(text); });
  Commands::Reading<GetRemotePort, int>(daemon, [](Object& s) { return static_cast<int>(s.getRemotePort()); });
  Commands::Setting<SetRemotePort, Port>(daemon, [](Object& s, Port port) { s.setRemotePort(port); });
}

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
