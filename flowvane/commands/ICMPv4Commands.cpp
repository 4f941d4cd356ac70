/*
 * Registers the ICMPv4 echo commands, all handled by the shared EchoBindings template instantiated
 * for ICMPv4SessionController. These commands create, destroy and configure sessions, send single
 * echo requests or run echo loops, and query statistics and cumulative snapshots. The two query
 * commands are bound with BindWithBatch. The IPv4-specific settings are TTL and type of service,
 * both routed through Echo::setInt with the controller's member pointer.
 */
#include <Calverin/commands/ICMPv4Commands.h>

#include "commands/EchoBindings.h"

#include <Calverin/Controllers/ICMPv4SessionController.h>

#include <cstdint>

namespace Calverin {
namespace Communication {
namespace ICMPv4 {

void RegisterCommands(FlowvaneServer& server) {
  using Binding::Bind;
  using Binding::BindWithBatch;
  using Echo = Binding::EchoBindings<ICMPv4SessionController>;
  using RPC::RemoteId;
  Bind<CreateSession, RemoteId>(server, Echo::create);
  Bind<DestroySession, void>(server, Echo::destroy);
  // GetStats replies with a Snapshot, while the SessionInfo cumulative snapshot tag replies with
  // an ICMPv4Result.
  BindWithBatch<GetStats, Snapshot>(server, Echo::getStats);
  BindWithBatch<SessionInfo::GetCumulativeSnapshot, ICMPv4Result>(server, Echo::getCumulativeSnapshot);
  Bind<ClearStats, void>(server, Echo::clearStats);
  Bind<SendEchoRequest, void>(server, Echo::send);
  Bind<SetDestinationIP, void>(server, Echo::setDestination);
  Bind<SetTTL, void>(server, Echo::setInt<&ICMPv4SessionController::setTTL>);
  Bind<SetTypeOfService, void>(server, Echo::setInt<&ICMPv4SessionController::setTypeOfService>);
  Bind<SetDataSize, void>(server, Echo::setDataSize);
  Bind<SetEchoLoopInterval, void>(server, Echo::setEchoLoopInterval);
  // A negative count is 2^64 plus it: a practically endless loop.
  Bind<SetEchoLoopCount, void>(server, Echo::setEchoLoopCount<std::uint64_t>);
  Bind<StartEchoLoop, void>(server, Echo::startEchoLoop);
  Bind<StopEchoLoop, void>(server, Echo::stopEchoLoop);
}

}  // namespace ICMPv4
}  // namespace Communication
}  // namespace Calverin
