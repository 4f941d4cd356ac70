/*
 * Registers the remote commands for HTTPServerController objects: creation on a port, listening
 * port, start and stop, status, session storage, client identifiers, TCP tuning and history
 * settings. Create takes a FlowvanePortController id and replies with the new server's RemoteId,
 * which the other handlers take first and resolve through Object. Status is the one value
 * translated here: StatusOf maps the controller's raw int onto ServerStatus before replying.
 */
#include <Calverin/commands/HTTPServerCommands.h>

#include "commands/ControllerBindings.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/HTTPServerController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/ClientSession.h>

#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace HTTP {
namespace Server {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using C = HTTPServerController;
using PortValue = RangedValue<int, 1, 2147483647>;
using B = Binding::ControllerBindings<C>;

// Single forwarder used by StatusOf and the lambdas, so they all resolve server ids the same way.
C& Object(const RemoteId& id) { return B::Object(id); }

// Only 0 and 1 are mapped: 0 replies Running and 1 replies Stopped. Anything else, such as 2, is
// logged as an error and replied as Invalid rather than passed through, so callers never receive
// an unmapped number.
int StatusOf(ClientSession&, RemoteId id) {
  const int state = Object(id).getStatus();
  if (state == 0) return static_cast<int>(ServerStatus::Running);
  if (state == 1) return static_cast<int>(ServerStatus::Stopped);
  FV_LOG(ERROR) << "Invalid HTTP Server status: " << state;
  return static_cast<int>(ServerStatus::Invalid);
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId port) {
    return C::Create(Lookup<FlowvanePortController>(port)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Object(id).destroy(); });
  // The port arrives as PortValue, bounded by 1 and 2147483647, not by 65535.
  Bind<SetPort, void>(server, [](ClientSession&, RemoteId id, PortValue port) { Object(id).setPort(port); });
  Bind<GetPort, int>(server, B::Getter<int, int, &C::getPort>);
  Bind<Start, void>(server, B::Runner<&C::start>);
  Bind<GetClientIdentifiers, std::vector<std::string>>(
      server, B::Getter<std::vector<std::string>, std::vector<std::string>, &C::getClientIdentifiers>);
  Bind<Stop, void>(server, B::Runner<&C::stop>);
  Bind<StoreSessions, void>(server, B::Setter<bool, &C::storeSessions>);
  Bind<GetStatus, int>(server, StatusOf);
  // The reply type is int while the getter's type is bool.
  Bind<GetWindowScaling, int>(server, B::Getter<int, bool, &C::isWindowScalingEnabled>);
  Bind<EnableWindowScaling, void>(server, B::Setter<bool, &C::enableWindowScaling>);
  Bind<GetReceiveWindowScale, int>(server, B::Getter<int, int, &C::getReceiveWindowScale>);
  Bind<SetSlowStartThreshold, void>(server, B::ThresholdSetter<&C::setSlowStartThreshold>);
  Bind<GetSlowStartThreshold, int>(server, B::Getter<int, int, &C::getSlowStartThreshold>);
  Bind<SetReceiveWindowScale, void>(server, B::Setter<int, &C::setReceiveWindowScale>);
  Bind<SetMaximumSegmentSize, void>(server, B::RangedSetter<&C::setMaximumSegmentSize>);
  Bind<GetMaximumSegmentSize, int>(server, B::Getter<int, int, &C::getMaximumSegmentSize>);
  Bind<SetInitialWindowSize, void>(server, B::RangedSetter<&C::setInitialWindowSize>);
  Bind<GetInitialWindowSize, int>(server, B::Getter<int, int, &C::getInitialWindowSize>);
  // The algorithm name is forwarded as received, with no parsing or checking at this layer.
  Bind<SetCongestionAvoidanceAlgorithm, void>(server, [](ClientSession&, RemoteId id, std::string name) {
    Object(id).setCongestionAvoidanceAlgorithm(name);
  });
  Bind<GetCongestionAvoidanceAlgorithm, std::string>(server,
                                                     B::Getter<std::string, std::string, &C::getCongestionAvoidanceAlgorithm>);
  Bind<GetHistoryIntervalDuration, long>(server, B::Getter<long, long, &C::getHistoryIntervalDuration>);
  Bind<GetHistoryBufferLength, long>(server, B::Getter<long, long, &C::getHistoryBufferLength>);
  Bind<SetHistoryIntervalDuration, void>(server, B::Setter<long, &C::setHistoryIntervalDuration>);
  // As in the client commands, the IntervalBufferLength tags call the controller's
  // setHistoryBufferLength and setTcpHistoryBufferLength.
  Bind<SetHistoryIntervalBufferLength, void>(server, B::Setter<long, &C::setHistoryBufferLength>);
  Bind<GetTcpHistoryIntervalDuration, long>(server, B::Getter<long, long, &C::getTcpHistoryIntervalDuration>);
  Bind<GetTcpHistoryBufferLength, long>(server, B::Getter<long, long, &C::getTcpHistoryBufferLength>);
  Bind<SetTcpHistoryIntervalDuration, void>(server, B::Setter<long, &C::setTcpHistoryIntervalDuration>);
  Bind<SetTcpHistoryIntervalBufferLength, void>(server, B::Setter<long, &C::setTcpHistoryBufferLength>);
}

}  // namespace Server
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
