#include <Calverin/commands/HTTPServerCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/FlowvanePortController.h>
#include <Calverin/HTTPServerController.h>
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
using WindowValue = RangedValue<int, 1, 65535>;

C& Object(const RemoteId& id) { return Lookup<C>(id); }

template <typename T, void (C::*Set)(T)>
void Setter(ClientSession&, RemoteId id, T value) {
  (Object(id).*Set)(value);
}
template <void (C::*Set)(int)>
void RangedSetter(ClientSession&, RemoteId id, WindowValue value) {
  (Object(id).*Set)(value.get());
}
template <void (C::*Run)()>
void Runner(ClientSession&, RemoteId id) {
  (Object(id).*Run)();
}
template <typename R, typename T, T (C::*Get)() const>
R Getter(ClientSession&, RemoteId id) {
  return static_cast<R>((Object(id).*Get)());
}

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
  Bind<SetPort, void>(server, [](ClientSession&, RemoteId id, PortValue port) { Object(id).setPort(port); });
  Bind<GetPort, int>(server, Getter<int, int, &C::getPort>);
  Bind<Start, void>(server, Runner<&C::start>);
  Bind<GetClientIdentifiers, std::vector<std::string>>(
      server, Getter<std::vector<std::string>, std::vector<std::string>, &C::getClientIdentifiers>);
  Bind<Stop, void>(server, Runner<&C::stop>);
  Bind<StoreSessions, void>(server, Setter<bool, &C::storeSessions>);
  Bind<GetStatus, int>(server, StatusOf);
  Bind<GetWindowScaling, int>(server, Getter<int, bool, &C::isWindowScalingEnabled>);
  Bind<EnableWindowScaling, void>(server, Setter<bool, &C::enableWindowScaling>);
  Bind<GetReceiveWindowScale, int>(server, Getter<int, int, &C::getReceiveWindowScale>);
  Bind<SetSlowStartThreshold, void>(server, [](ClientSession&, RemoteId id, int threshold) {
    C& object = Object(id);
    object.setSlowStartThreshold(RangedValue<int, 1, 2147483647>(threshold));
  });
  Bind<GetSlowStartThreshold, int>(server, Getter<int, int, &C::getSlowStartThreshold>);
  Bind<SetReceiveWindowScale, void>(server, Setter<int, &C::setReceiveWindowScale>);
  Bind<SetMaximumSegmentSize, void>(server, RangedSetter<&C::setMaximumSegmentSize>);
  Bind<GetMaximumSegmentSize, int>(server, Getter<int, int, &C::getMaximumSegmentSize>);
  Bind<SetInitialWindowSize, void>(server, RangedSetter<&C::setInitialWindowSize>);
  Bind<GetInitialWindowSize, int>(server, Getter<int, int, &C::getInitialWindowSize>);
  Bind<SetCongestionAvoidanceAlgorithm, void>(server, [](ClientSession&, RemoteId id, std::string name) {
    Object(id).setCongestionAvoidanceAlgorithm(name);
  });
  Bind<GetCongestionAvoidanceAlgorithm, std::string>(server,
                                                     Getter<std::string, std::string, &C::getCongestionAvoidanceAlgorithm>);
  Bind<GetHistoryIntervalDuration, long>(server, Getter<long, long, &C::getHistoryIntervalDuration>);
  Bind<GetHistoryBufferLength, long>(server, Getter<long, long, &C::getHistoryBufferLength>);
  Bind<SetHistoryIntervalDuration, void>(server, Setter<long, &C::setHistoryIntervalDuration>);
  Bind<SetHistoryIntervalBufferLength, void>(server, Setter<long, &C::setHistoryBufferLength>);
  Bind<GetTcpHistoryIntervalDuration, long>(server, Getter<long, long, &C::getTcpHistoryIntervalDuration>);
  Bind<GetTcpHistoryBufferLength, long>(server, Getter<long, long, &C::getTcpHistoryBufferLength>);
  Bind<SetTcpHistoryIntervalDuration, void>(server, Setter<long, &C::setTcpHistoryIntervalDuration>);
  Bind<SetTcpHistoryIntervalBufferLength, void>(server, Setter<long, &C::setTcpHistoryBufferLength>);
}

}  // namespace Server
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
