/*
 * Registers the remote commands for HTTPMultiClientController objects: creation on a port,
 * destruction, start and stop, status, limits, durations, sizes, TCP tuning and result snapshots.
 * Handlers come mostly from ControllerBindings templates keyed by controller member pointers. The
 * local DurationSetter covers the three time settings, and a lambda covers the two-argument local
 * port range. Create takes a FlowvanePortController id and replies with the new controller's
 * RemoteId, which every other command takes first. Snapshot and history retrieval are bound
 * together in one BindSnapshotAndHistory call rather than as separate Bind lines.
 */
#include <Calverin/commands/HTTPMultiClientCommands.h>

#include "commands/ControllerBindings.h"

#include <Calverin/Communication/HTTPMultiClientResults.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/HTTPMultiClientController.h>

#include <chrono>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace HTTP {
namespace MultiClient {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using C = HTTPMultiClientController;
using B = Binding::ControllerBindings<C>;

// Adapts a setter that takes std::chrono::nanoseconds to a command whose wire value is a plain
// long counted in nanoseconds; for example, 1500000000 becomes 1.5 seconds. Only the initial wait,
// total duration and session duration use it, while the snapshot interval and the rate and size
// limits are passed on as raw longs.
template <void (C::*Set)(std::chrono::nanoseconds)>
void DurationSetter(ClientSession&, RemoteId id, long nanoseconds) {
  (B::Object(id).*Set)(std::chrono::nanoseconds(nanoseconds));
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId port) {
    return C::Create(Lookup<FlowvanePortController>(port)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { B::Object(id).destroy(); });
  Bind<SetInitialTimeToWait, void>(server, DurationSetter<&C::setInitialTimeToWait>);
  Bind<Start, void>(server, B::Runner<&C::start>);
  Bind<Stop, void>(server, B::Runner<&C::stop>);
  // Status is replied to as an int, so callers see the enum's numeric value.
  Bind<GetStatus, int>(server, B::Getter<int, Status, &C::getStatus>);
  Bind<IsFinished, bool>(server, B::Getter<bool, bool, &C::isFinished>);
  Bind<SetRemoteAddress, void>(server, B::TextSetter<&C::setRemoteAddress>);
  // Unlike the single-client commands, the remote port here is a plain int with no PortValue
  // bounds at this layer.
  Bind<SetRemotePort, void>(server, B::Setter<int, &C::setRemotePort>);
  // Both ends of the range are forwarded as given, with no ordering or range check here;
  // GetLocalPortRange replies with them as a vector of ints.
  Bind<SetLocalPortRange, void>(server, [](ClientSession&, RemoteId id, int first, int last) {
    B::Object(id).setLocalPortRange(first, last);
  });
  Bind<GetLocalPortRange, std::vector<int>>(server, B::Getter<std::vector<int>, std::vector<int>, &C::getLocalPortRange>);
  Bind<SetMaximumConcurrentRequests, void>(server, B::Setter<int, &C::setMaximumConcurrentRequests>);
  Bind<SetMaximumConcurrentConnectionAttempts, void>(server, B::Setter<int, &C::setMaximumConcurrentConnectionAttempts>);
  Bind<GetMaximumConcurrentConnectionAttempts, int>(server,
                                                    B::Getter<int, int, &C::getMaximumConcurrentConnectionAttempts>);
  Bind<SetCumulativeConnectionLimit, void>(server, B::Setter<int, &C::setCumulativeConnectionLimit>);
  Bind<SetSessionRateLimit, void>(server, B::Setter<long, &C::setSessionRateLimit>);
  Bind<SetTotalDuration, void>(server, DurationSetter<&C::setTotalDuration>);
  Bind<SetSessionDuration, void>(server, DurationSetter<&C::setSessionDuration>);
  Bind<SetSessionSize, void>(server, B::Setter<long, &C::setSessionSize>);
  Bind<SetTotalSize, void>(server, B::Setter<long, &C::setTotalSize>);
  // One call binds both commands, pairing GetCumulativeSnapshot with getResultSnapshot and
  // GetHistory with getHistory.
  Binding::BindSnapshotAndHistory<GetCumulativeSnapshot, GetHistory>(server, &C::getResultSnapshot, &C::getHistory);
  Bind<SetSnapshotInterval, void>(server, B::Setter<long, &C::setSnapshotInterval>);
  Bind<GetSnapshotInterval, long>(server, B::Getter<long, long, &C::getSnapshotInterval>);
  Bind<SetSnapshotBufferLength, void>(server, B::Setter<long, &C::setSnapshotBufferLength>);
  Bind<GetSnapshotBufferLength, long>(server, B::Getter<long, long, &C::getSnapshotBufferLength>);
  // The tag carries an HTTP prefix that the controller methods setMethod and getMethod lack.
  Bind<SetHTTPMethod, void>(server, B::TextSetter<&C::setMethod>);
  Bind<GetHTTPMethod, std::string>(server, B::Getter<std::string, std::string, &C::getMethod>);
  Bind<SetMaximumSegmentSize, void>(server, B::RangedSetter<&C::setMaximumSegmentSize>);
  // Unlike the single-client controller, this controller's TCP getters already return int, so both
  // Getter types are int.
  Bind<GetMaximumSegmentSize, int>(server, B::Getter<int, int, &C::getMaximumSegmentSize>);
  Bind<SetReceiveWindow, void>(server, B::RangedSetter<&C::setReceiveWindow>);
  Bind<GetReceiveWindow, int>(server, B::Getter<int, int, &C::getReceiveWindow>);
  Bind<SetSlowStartThreshold, void>(server, B::ThresholdSetter<&C::setSlowStartThreshold>);
  Bind<GetSlowStartThreshold, int>(server, B::Getter<int, int, &C::getSlowStartThreshold>);
  Bind<SetWindowScaleEnabled, void>(server, B::Setter<bool, &C::setWindowScaleEnabled>);
  Bind<IsWindowScaleEnabled, bool>(server, B::Getter<bool, bool, &C::isWindowScaleEnabled>);
  Bind<SetCongestionAvoidanceAlgorithm, void>(server, B::TextSetter<&C::setCongestionAvoidanceAlgorithm>);
  Bind<GetCongestionAvoidanceAlgorithm, std::string>(
      server, B::Getter<std::string, std::string, &C::getCongestionAvoidanceAlgorithm>);
  Bind<SetTypeOfService, void>(server, B::Setter<int, &C::setTypeOfService>);
  Bind<SetFlowLabel, void>(server, B::Setter<int, &C::setFlowLabel>);
  Bind<SetReceiveWindowScale, void>(server, B::Setter<int, &C::setReceiveWindowScale>);
  Bind<GetReceiveWindowScale, int>(server, B::Getter<int, int, &C::getReceiveWindowScale>);
  Bind<GetInitialWindowSize, int>(server, B::Getter<int, int, &C::getInitialWindowSize>);
  Bind<SetInitialWindowSize, void>(server, B::RangedSetter<&C::setInitialWindowSize>);
}

}  // namespace MultiClient
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
