/*
 * Binds the TCP session information commands. Create attaches a new TCPSessionInfoController to a
 * parent object found by id, and every other command looks the controller up by its own id and
 * returns or sets one value. The cumulative and interval snapshots also have batch forms, which is
 * why they are named functions rather than lambdas.
 */
#include <Calverin/commands/TCPSessionInfoCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/TCPResults.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Controllers/TCPSessionInfoController.h>
#include <Calverin/Controllers/TCPSessionInfoParent.h>

#include <string>

namespace Calverin {
namespace Communication {
namespace TCP {
namespace SessionInfo {

namespace {

using Binding::Bind;
using Binding::BindWithBatch;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;

TCPSessionInfoController& Object(const RemoteId& id) { return Lookup<TCPSessionInfoController>(id); }

Snapshot CumulativeSnapshot(ClientSession&, RemoteId id) { return Object(id).getCumulativeSnapshot(); }
Snapshot IntervalSnapshot(ClientSession&, RemoteId id) { return Object(id).getIntervalSnapshot(); }

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  // The parent is the object that reads the connection (an HTTP session information).
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId parent) {
    // The lookup fails for an id whose object is not a TCPSessionInfoParent, so the parent must
    // exist first.
    return TCPSessionInfoController::Create(Lookup<TCPSessionInfoParent>(parent)).getRemoteId();
  });
  Bind<GetMaximumSegmentSize, int>(server,
                                   [](ClientSession&, RemoteId id) { return Object(id).getMaximumSegmentSize(); });
  Bind<GetCongestionAvoidanceAlgorithm, std::string>(
      server, [](ClientSession&, RemoteId id) { return Object(id).getCongestionAvoidanceAlgorithm(); });
  Bind<GetConnectionState, ConnectionState>(server,
                                            [](ClientSession&, RemoteId id) { return Object(id).getConnectionState(); });
  BindWithBatch<GetCumulativeSnapshot, Snapshot>(server, CumulativeSnapshot);
  BindWithBatch<GetIntervalSnapshot, Snapshot>(server, IntervalSnapshot);
  // The combined history has no batch form, unlike the two snapshots above.
  Bind<GetCombinedSnapshotHistory, History>(
      server, [](ClientSession&, RemoteId id) { return Object(id).getCombinedSnapshotHistory(); });
  Bind<GetIntervalDuration, long>(server, [](ClientSession&, RemoteId id) { return Object(id).getIntervalDuration(); });
  Bind<GetBufferLength, long>(server, [](ClientSession&, RemoteId id) { return Object(id).getBufferLength(); });
  // The duration passes through as a raw long count of nanoseconds, not wrapped in std::chrono as
  // the stream commands do.
  Bind<SetIntervalDuration, void>(server, [](ClientSession&, RemoteId id, long nanoseconds) {
    Object(id).setIntervalDuration(nanoseconds);
  });
  // The tag is SetIntervalBufferLength but the controller call is setBufferLength, matching
  // GetBufferLength.
  Bind<SetIntervalBufferLength, void>(server, [](ClientSession&, RemoteId id, long length) {
    Object(id).setBufferLength(length);
  });
}

}  // namespace SessionInfo
}  // namespace TCP
}  // namespace Communication
}  // namespace Calverin
