/*
 * Registers the remote commands that create, configure, drive and query HTTPClientController
 * objects on a FlowvaneServer. Each Bind call ties a command tag and a reply type to a handler.
 * Most handlers are instantiated from ControllerBindings templates with a controller member
 * pointer; the rest are lambdas or the local SetRequestURIAndReadBack. Create is the entry point:
 * it takes a port controller's id and replies with the new client's RemoteId, which every other
 * command here takes as its first argument and resolves through Object. SetRequestURI is the one
 * setter whose reply carries data: the remote address, port and page, read back after the URI is
 * applied.
 */
#include <Calverin/commands/HTTPClientCommands.h>

#include "commands/ControllerBindings.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/HTTPClientController.h>
#include <Calverin/Controllers/HTTPPageRequestSchedule.h>
#include <Calverin/RPC/ClientSession.h>

#include <cstdio>
#include <map>
#include <string>

namespace Calverin {
namespace Communication {
namespace HTTP {
namespace Client {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using C = HTTPClientController;
using PortValue = RangedValue<int, 1, 2147483647>;
using B = Binding::ControllerBindings<C>;

// Every lambda and helper in this file resolves a client id through this one forwarder to
// ControllerBindings, so a change in how ids map to controllers is made in one place.
C& Object(const RemoteId& id) { return B::Object(id); }

// Sets the URI first and only then reads the three fields, so the reply reflects the controller's
// state after the new URI is applied and the caller needs no extra round trips to fetch them.
std::map<int, std::string> SetRequestURIAndReadBack(ClientSession&, RemoteId id, std::string uri) {
  Object(id).setRequestURI(uri);
  // The keys are the RemoteAddress, RemotePort and RequestPage constants, so the reply map holds
  // exactly those three entries.
  std::map<int, std::string> info;
  info[RemoteAddress] = Object(id).getRemoteAddress();
  char port[16];
  // The port passes through uint16_t before printing, so it is reduced modulo 65536: 8080 prints
  // as "8080", 70000 as "4464" and -1 as "65535". Five digits and the terminator fit well inside
  // the 16-byte buffer. GetRemotePort, by contrast, replies with the unreduced int.
  std::snprintf(port, sizeof port, "%d", static_cast<int>(static_cast<std::uint16_t>(Object(id).getRemotePort())));
  info[RemotePort] = port;
  info[RequestPage] = Object(id).getRequestPage();
  return info;
}

}  // namespace

// Binds each command tag once; the second template argument is the reply type, and void marks
// commands that reply with nothing.
void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId port) {
    // The argument is the id of a FlowvanePortController, not of a client; the reply is the id
    // that all later commands for this client use.
    return C::Create(Lookup<FlowvanePortController>(port)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Object(id).destroy(); });
  Bind<GetRequestStatus, RequestStatus>(server, B::Getter<RequestStatus, RequestStatus, &C::getRequestStatus>);
  Bind<SetRequestURI, std::map<int, std::string>>(server, SetRequestURIAndReadBack);
  Bind<GetRequestURI, std::string>(server, B::Getter<std::string, std::string, &C::getRequestURI>);
  Bind<SetRequestSize, void>(server, B::Setter<long, &C::setRequestSize>);
  Bind<SetRateLimit, void>(server, B::Setter<long, &C::setRateLimit>);
  Bind<SetRequestDuration, void>(server, B::Setter<long, &C::setRequestDuration>);
  Bind<SetRequestPage, void>(server, B::TextSetter<&C::setRequestPage>);
  // Port values arrive as PortValue, a RangedValue bounded by 1 and 2147483647 rather than by
  // 65535; the same type serves SetLocalPort below.
  Bind<SetRemotePort, void>(server, [](ClientSession&, RemoteId id, PortValue port) { Object(id).setRemotePort(port); });
  Bind<GetRemotePort, int>(server, B::Getter<int, int, &C::getRemotePort>);
  Bind<SetRemoteAddress, void>(server, B::TextSetter<&C::setRemoteAddress>);
  Bind<GetRemoteAddress, std::string>(server, [](ClientSession&, RemoteId id) { return Object(id).getRemoteAddress(); });
  Bind<SetLocalPort, void>(server, [](ClientSession&, RemoteId id, PortValue port) { Object(id).setLocalPort(port); });
  Bind<StartRequest, void>(server, B::Runner<&C::startRequest>);
  Bind<StopRequest, void>(server, B::Runner<&C::stopRequest>);
  Bind<GetLocalPort, int>(server, B::Getter<int, int, &C::getLocalPort>);
  Bind<SetMethod, void>(server, B::TextSetter<&C::setMethod>);
  Bind<GetMethod, std::string>(server, B::Getter<std::string, std::string, &C::getMethod>);
  Bind<SetMaximumSegmentSize, void>(server, B::RangedSetter<&C::setMaximumSegmentSize>);
  // The Getter template arguments name the reply type and the controller getter's own type. Here a
  // uint16_t is replied as int, as for the receive window and initial window size, and a uint8_t
  // is replied as int for the window scale.
  Bind<GetMaximumSegmentSize, int>(server, B::Getter<int, std::uint16_t, &C::getMaximumSegmentSize>);
  Bind<SetReceiveWindow, void>(server, B::RangedSetter<&C::setReceiveWindow>);
  Bind<GetReceiveWindow, int>(server, B::Getter<int, std::uint16_t, &C::getReceiveWindow>);
  Bind<SetSlowStartThreshold, void>(server, B::ThresholdSetter<&C::setSlowStartThreshold>);
  Bind<GetSlowStartThreshold, int>(server, B::Getter<int, int, &C::getSlowStartThreshold>);
  Bind<SetWindowScaleEnabled, void>(server, B::Setter<bool, &C::setWindowScaleEnabled>);
  Bind<IsWindowScaleEnabled, bool>(server, B::Getter<bool, bool, &C::isWindowScaleEnabled>);
  Bind<SetCongestionAvoidanceAlgorithm, void>(server, B::TextSetter<&C::setCongestionAvoidanceAlgorithm>);
  Bind<GetCongestionAvoidanceAlgorithm, std::string>(server,
                                                     B::Getter<std::string, std::string, &C::getCongestionAvoidanceAlgorithm>);
  Bind<SetReceiveWindowScale, void>(server, B::Setter<int, &C::setReceiveWindowScale>);
  Bind<GetReceiveWindowScale, int>(server, B::Getter<int, std::uint8_t, &C::getReceiveWindowScale>);
  Bind<SetCaptureEnabled, void>(server, B::Setter<bool, &C::setCaptureEnabled>);
  Bind<GetCapture, std::string>(server, B::Getter<std::string, std::string, &C::getCapture>);
  Bind<SetRequestStartType, void>(server, B::Setter<RequestStartType, &C::setRequestStartType>);
  Bind<ClearCapture, void>(server, B::Runner<&C::clearCapture>);
  Bind<GetClientId, std::string>(server, B::Getter<std::string, std::string, &C::getClientId>);
  Bind<GetServerId, std::string>(server, B::Getter<std::string, std::string, &C::getServerId>);
  Bind<GetServerClientId, std::string>(server, B::Getter<std::string, std::string, &C::getServerClientId>);
  Bind<IsFinished, bool>(server, B::Getter<bool, bool, &C::isFinished>);
  Bind<HasSession, bool>(server, B::Getter<bool, bool, &C::hasSession>);
  // Whatever rethrowException throws is not caught in this handler and propagates out of it to
  // Bind.
  Bind<RethrowException, void>(server, [](ClientSession&, RemoteId id) { Object(id).rethrowException(); });
  Bind<GetInitialWindowSize, int>(server, B::Getter<int, std::uint16_t, &C::getInitialWindowSize>);
  Bind<SetInitialWindowSize, void>(server, B::RangedSetter<&C::setInitialWindowSize>);
  Bind<CreatePageRequestSchedule, RemoteId>(
      server, [](ClientSession&, RemoteId id) { return Object(id).createPageRequestSchedule().getRemoteId(); });
  Bind<GetHistoryIntervalDuration, long>(server, B::Getter<long, long, &C::getHistoryIntervalDuration>);
  Bind<GetHistoryBufferLength, long>(server, B::Getter<long, long, &C::getHistoryBufferLength>);
  Bind<SetHistoryIntervalDuration, void>(server, B::Setter<long, &C::setHistoryIntervalDuration>);
  // The tag says IntervalBufferLength but the call is setHistoryBufferLength; the TCP history pair
  // below follows the same pattern.
  Bind<SetHistoryIntervalBufferLength, void>(server, B::Setter<long, &C::setHistoryBufferLength>);
  Bind<GetTcpHistoryIntervalDuration, long>(server, B::Getter<long, long, &C::getTcpHistoryIntervalDuration>);
  Bind<GetTcpHistoryBufferLength, long>(server, B::Getter<long, long, &C::getTcpHistoryBufferLength>);
  Bind<SetTcpHistoryIntervalDuration, void>(server, B::Setter<long, &C::setTcpHistoryIntervalDuration>);
  Bind<SetTcpHistoryIntervalBufferLength, void>(server, B::Setter<long, &C::setTcpHistoryBufferLength>);
  Bind<SetTypeOfService, void>(server, B::Setter<int, &C::setTypeOfService>);
  Bind<SetFlowLabel, void>(server, B::Setter<int, &C::setFlowLabel>);
  // The wire value is an int: any nonzero value, such as 1, 2 or -1, enables latency, and only 0
  // disables it.
  Bind<SetLatencyEnabled, void>(server, [](ClientSession&, RemoteId id, int on) { Object(id).setLatencyEnabled(on != 0); });
}

}  // namespace Client
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
