/*
 * Registers the ICMPv6 echo commands through the same EchoBindings members the ICMPv4 commands
 * use, instantiated here for ICMPv6SessionController. The IPv6-specific settings are hop limit and
 * traffic class, both routed through Echo::setInt. The loop count is the one instantiation whose
 * type differs: it is signed here, where ICMPv4 uses an unsigned count.
 */
#include <Calverin/commands/ICMPv6Commands.h>

#include "commands/EchoBindings.h"

#include <Calverin/Controllers/ICMPv6SessionController.h>

#include <cstdint>

namespace Calverin {
namespace Communication {
namespace ICMPv6 {

void RegisterCommands(FlowvaneServer& server) {
  using Binding::Bind;
  using Binding::BindWithBatch;
  using Echo = Binding::EchoBindings<ICMPv6SessionController>;
  using RPC::RemoteId;
  Bind<CreateSession, RemoteId>(server, Echo::create);
  Bind<DestroySession, void>(server, Echo::destroy);
  BindWithBatch<GetStats, Snapshot>(server, Echo::getStats);
  // Cumulative snapshots reply with ICMPv6Result, while GetStats replies with a Snapshot.
  BindWithBatch<SessionInfo::GetCumulativeSnapshot, ICMPv6Result>(server, Echo::getCumulativeSnapshot);
  Bind<SendEchoRequest, void>(server, Echo::send);
  Bind<SetDestinationIP, void>(server, Echo::setDestination);
  Bind<SetDataSize, void>(server, Echo::setDataSize);
  Bind<SetEchoLoopInterval, void>(server, Echo::setEchoLoopInterval);
  Bind<StartEchoLoop, void>(server, Echo::startEchoLoop);
  Bind<StopEchoLoop, void>(server, Echo::stopEchoLoop);
  Bind<SetHopLimit, void>(server, Echo::setInt<&ICMPv6SessionController::setHopLimit>);
  Bind<SetTrafficClass, void>(server, Echo::setInt<&ICMPv6SessionController::setTrafficClass>);
  Bind<ClearStats, void>(server, Echo::clearStats);
  // Signed: zero or below sends nothing.
  Bind<SetEchoLoopCount, void>(server, Echo::setEchoLoopCount<std::int64_t>);
}

}  // namespace ICMPv6
}  // namespace Communication
}  // namespace Calverin
