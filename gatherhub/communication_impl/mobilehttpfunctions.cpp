/*
 * Registers the HTTP client commands and the session-information commands, both working on
 * RPCHTTPClient objects. Create adds a client to a device, and later commands address the client
 * by its own id. SessionInfo.CreateClientInfo returns that same id, so the session-information
 * commands read and set the client directly. Ports are received as Port, whose range starts at 1,
 * and the port getters cast to int. Snapshot and history replies are stamped with realTimeNow.
 */
#include "communication_impl/mobilehttpfunctions.h"

#include "communication_impl/ObjectBinding.h"

#include <Calverin/Communication/HTTPSessionInfoResults.h>
#include <Calverin/Communication/RangedValue.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCHTTPClient.h>
#include <Calverin/RPCMobileDevice.h>

#include <limits>
#include <string>
#include <utility>

namespace Calverin {
namespace Communication {
namespace HTTP {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Object = RPCHTTPClient;
using Commands = Binding::ObjectCommands<Object>;
using Port = RangedValue<int, 1, std::numeric_limits<int>::max()>;

// Both families use this for GetMethod, so both report the method as the text from
// ConvertMethodToString.
std::string methodText(const Object& c) { return ::Calverin::HTTP::ConvertMethodToString(c.getMethod()); }

void registerClientCommands(GHDaemon& daemon) {
  using namespace Client;
  // The id here is the device's, and the reply is the new client's id.
  Bind<Create, RemoteId>(daemon, [](ClientSession&, RemoteId id) {
    return Lookup<RPCMobileDevice>(id).addHTTPClient()->getRemoteId();
  });
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId id) { Lookup<Object>(id).destroy(); });
  Commands::Reading<GetRemotePort, int>(daemon, [](Object& c) { return static_cast<int>(c.getRemotePort()); });
  // The argument type is Port, whose range runs from 1 to the largest int.
  Commands::Setting<SetRemotePort, Port>(daemon, [](Object& c, Port port) { c.setRemotePort(port); });
  Commands::Reading<GetLocalPort, int>(daemon, [](Object& c) { return static_cast<int>(c.getLocalPort()); });
  Commands::Setting<SetLocalPort, Port>(daemon, [](Object& c, Port port) { c.setLocalPort(port); });
  Commands::Setting<SetRequestDuration, long>(daemon, [](Object& c, long duration) { c.setRequestDuration(duration); });
  Commands::Reading<GetRemoteAddress, std::string>(daemon, [](Object& c) { return c.getRemoteAddressText(); });
  Commands::Setting<SetRemoteAddress, std::string>(
      daemon, [](Object& c, const std::string& text) { c.setRemoteAddress(text); });
  Commands::Setting<SetMethod, std::string>(daemon, [](Object& c, const std::string& text) { c.setMethod(text); });
  Commands::Reading<GetMethod, std::string>(daemon, methodText);
  Commands::Setting<SetTypeOfService, int>(daemon, [](Object& c, int tos) { c.setTypeOfService(tos); });
  Commands::Setting<SetRequestInitialTimeToWait, long>(
      daemon, [](Object& c, long wait) { c.setRequestInitialTimeToWait(wait); });
  Commands::Reading<GetServerClientId, std::string>(daemon, [](Object& c) { return c.getServerClientId(); });
  Commands::Reading<GetClientId, std::string>(daemon, [](Object& c) { return c.getClientId(); });
  Commands::Reading<GetServerId, std::string>(daemon, [](Object& c) { return c.getServerId(); });
  Commands::Setting<SetRateLimit, long>(daemon, [](Object& c, long rate) { c.setRateLimit(rate); });
  Commands::Setting<EnableTcpRestart, bool>(daemon, [](Object& c, bool enabled) { c.enableTcpRestart(enabled); });
  Commands::Reading<GetHistoryIntervalDuration, long>(
      daemon, [](Object& c) -> long { return c.getHistoryIntervalDuration(); });
  Commands::Setting<SetHistoryIntervalDuration, long>(
      daemon, [](Object& c, long duration) { c.setHistoryIntervalDuration(duration); });
  // Any nonzero int enables latency: 2 gives true and 0 gives false.
  Commands::Setting<SetLatencyEnabled, int>(daemon, [](Object& c, int enabled) { c.setLatencyEnabled(enabled != 0); });
}

void registerSessionInfoCommands(GHDaemon& daemon) {
  using namespace SessionInfo;
  // Nothing new is created; the reply is the client's own id.
  Commands::Reading<CreateClientInfo, RemoteId>(daemon, [](Object& c) { return c.getRemoteId(); });
  // There is no separate session object: nothing to look up or destroy.
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId) {});
  Commands::Reading<GetMethod, std::string>(daemon, methodText);
  Commands::Reading<GetRequestStatus, RequestStatus>(daemon, [](Object& c) { return c.getRequestStatus(); });
  // A device's requests are always bounded by time.
  Bind<GetRequestType, RequestType>(daemon, [](ClientSession&, RemoteId) { return RequestType::Time; });
  // The request value is the client's request duration, which matches the Time type returned
  // above.
  Commands::Reading<GetRequestValue, long>(daemon, [](Object& c) -> long { return c.getRequestDuration(); });
  // This is the same history interval that the client's Get/SetHistoryIntervalDuration use, so
  // changing one changes the other.
  Commands::Reading<GetIntervalDuration, long>(daemon, [](Object& c) -> long { return c.getHistoryIntervalDuration(); });
  Commands::Setting<SetIntervalDuration, long>(
      daemon, [](Object& c, long duration) { c.setHistoryIntervalDuration(duration); });
  Commands::Reading<GetIntervalSnapshot, Snapshot>(daemon, [](Object& c) {
    auto map = c.intervalSnapshot();
    return Snapshot(realTimeNow(), std::move(map));
  });
  Commands::Reading<GetCumulativeSnapshot, Snapshot>(daemon, [](Object& c) {
    auto map = c.cumulativeSnapshot();
    return Snapshot(realTimeNow(), std::move(map));
  });
  Commands::Reading<GetCombinedSnapshotHistory, History>(daemon, [](Object& c) {
    // The time is taken before either history is consumed. The cumulative history is consumed
    // first, but History receives the interval one first.
    const long now = realTimeNow();
    auto cumulative = c.consumeCumulativeSnapshotHistory();
    auto interval = c.consumeIntervalSnapshotHistory();
    return History(now, std::move(interval), std::move(cumulative));
  });
}

}  // namespace

namespace Client {

void RegisterCommands(GHDaemon& daemon) {
  registerClientCommands(daemon);
  registerSessionInfoCommands(daemon);
}

}  // namespace Client
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
