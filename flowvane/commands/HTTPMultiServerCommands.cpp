/*
 * Registers the remote commands for HTTPMultiServerController objects: creation on a port,
 * listening port, start and stop, result snapshots and history, and TCP window, segment and
 * congestion settings. Create takes a FlowvanePortController id and replies with the new
 * controller's RemoteId. Every other handler takes that id and resolves it through
 * ControllerBindings. Snapshot and history are bound together by BindSnapshotAndHistory.
 */
#include <Calverin/commands/HTTPMultiServerCommands.h>

#include "commands/ControllerBindings.h"

#include <Calverin/Communication/HTTPMultiClientResults.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/HTTPMultiServerController.h>

#include <string>

namespace Calverin {
namespace Communication {
namespace HTTP {
namespace MultiServer {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using C = HTTPMultiServerController;
using B = Binding::ControllerBindings<C>;

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId port) {
    return C::Create(Lookup<FlowvanePortController>(port)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { B::Object(id).destroy(); });
  // The port is a plain int here, without the PortValue bounds that the single HTTP server's
  // SetPort applies.
  Bind<SetPort, void>(server, B::Setter<int, &C::setPort>);
  Bind<GetPort, int>(server, B::Getter<int, int, &C::getPort>);
  Bind<Start, void>(server, B::Runner<&C::start>);
  Bind<Stop, void>(server, B::Runner<&C::stop>);
  Binding::BindSnapshotAndHistory<GetCumulativeSnapshot, GetHistory>(server, &C::getResultSnapshot, &C::getHistory);
  Bind<SetSnapshotInterval, void>(server, B::Setter<long, &C::setSnapshotInterval>);
  Bind<GetSnapshotInterval, long>(server, B::Getter<long, long, &C::getSnapshotInterval>);
  Bind<SetSnapshotBufferLength, void>(server, B::Setter<long, &C::setSnapshotBufferLength>);
  Bind<GetSnapshotBufferLength, long>(server, B::Getter<long, long, &C::getSnapshotBufferLength>);
  // The reply type is int while the controller getter's type is bool, so callers receive the flag
  // as a number rather than as a boolean.
  Bind<IsWindowScaleEnabled, int>(server, B::Getter<int, bool, &C::isWindowScalingEnabled>);
  Bind<SetWindowScaleEnabled, void>(server, B::Setter<bool, &C::enableWindowScaling>);
  // The factor is written through setReceiveWindowScale and read back through
  // getWindowScaleFactor.
  Bind<SetWindowScaleFactor, void>(server, B::Setter<int, &C::setReceiveWindowScale>);
  Bind<GetWindowScaleFactor, int>(server, B::Getter<int, int, &C::getWindowScaleFactor>);
  Bind<SetSlowStartThreshold, void>(server, B::ThresholdSetter<&C::setSlowStartThreshold>);
  Bind<GetSlowStartThreshold, int>(server, B::Getter<int, int, &C::getSlowStartThreshold>);
  Bind<SetMaximumSegmentSize, void>(server, B::RangedSetter<&C::setMaximumSegmentSize>);
  Bind<GetMaximumSegmentSize, int>(server, B::Getter<int, int, &C::getMaximumSegmentSize>);
  Bind<SetInitialWindowSize, void>(server, B::RangedSetter<&C::setInitialWindowSize>);
  Bind<GetInitialWindowSize, int>(server, B::Getter<int, int, &C::getInitialWindowSize>);
  Bind<SetCongestionAvoidanceAlgorithm, void>(server, B::TextSetter<&C::setCongestionAvoidanceAlgorithm>);
  Bind<GetCongestionAvoidanceAlgorithm, std::string>(
      server, B::Getter<std::string, std::string, &C::getCongestionAvoidanceAlgorithm>);
}

}  // namespace MultiServer
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
