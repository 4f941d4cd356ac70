/*
 * Binds the stream commands. Each resolves a StreamController from its RemoteId and forwards one
 * call, converting long arguments into the controller's types on the way; durations arrive as raw
 * longs and are wrapped as std::chrono::nanoseconds. The readings that also have a batch form are
 * plain functions so that BindWithBatch can take them.
 */
#include <Calverin/commands/StreamCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/StreamCounters.h>
#include <Calverin/Communication/StreamRuntimeStatus.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Controllers/StreamController.h>

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Communication {
namespace Stream {

namespace {

using Binding::Bind;
using Binding::BindWithBatch;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using std::chrono::nanoseconds;

StreamController& Find(const RemoteId& id) { return Lookup<StreamController>(id); }

// Named so that one function serves the batch binding of each reading.
RuntimeStatusResult getRuntimeStatus(ClientSession&, RemoteId id) { return Find(id).getRuntimeStatus(); }
StreamResult getCounters(ClientSession&, RemoteId id) { return Find(id).getCurrentCounters(); }
History getHistoryCounters(ClientSession&, RemoteId id) { return Find(id).getHistoryCounters(); }

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession& session, RemoteId port) {
    // The stream is created under the looked-up port and also receives the calling client session;
    // the reply is the new stream's id.
    return StreamController::Create(Lookup<FlowvanePortController>(port), session).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Find(id).destroy(); });
  BindWithBatch<GetRuntimeStatus, RuntimeStatusResult>(server, getRuntimeStatus);
  Bind<SetNumberOfFrames, void>(server, [](ClientSession&, RemoteId id, long count) {
    // The frame count arrives as long and is converted to the controller's unsigned 64-bit count.
    Find(id).setNumberOfPackets(static_cast<std::uint64_t>(count));
  });
  Bind<SetInterFrameGap, void>(
      server, [](ClientSession&, RemoteId id, long gap) { Find(id).setInterframeGap(nanoseconds(gap)); });
  Bind<SetInitialTimeToWait, void>(
      server, [](ClientSession&, RemoteId id, long wait) { Find(id).setInitialTimeToWait(nanoseconds(wait)); });
  Bind<SetMultipleBurstModifier, void>(server, [](ClientSession&, RemoteId id, long gap, long size) {
    // The burst gap is a duration in nanoseconds, while the size passes through as a plain number.
    Find(id).setMultipleBurstModifier(nanoseconds(gap), size);
  });
  Bind<SetNormalDistributionModifier, void>(
      server, [](ClientSession&, RemoteId id, long value) { Find(id).setNormalDistributionModifier(value); });
  Bind<ClearCounters, void>(server, [](ClientSession&, RemoteId id) { Find(id).clearCounters(); });
  BindWithBatch<GetCounters, StreamResult>(server, getCounters);
  Bind<GetIntervalDuration, long>(
      server, [](ClientSession&, RemoteId id) { return static_cast<long>(Find(id).getSnapshotInterval()); });
  Bind<SetIntervalDuration, void>(
      server, [](ClientSession&, RemoteId id, long ns) { Find(id).setSnapshotInterval(nanoseconds(ns)); });
  Bind<GetIntervalBufferLength, long>(
      server, [](ClientSession&, RemoteId id) { return static_cast<long>(Find(id).getSnapshotBufferLength()); });
  // Buffer length is passed as given, without the nanoseconds wrapping that the interval setter
  // uses.
  Bind<SetIntervalBufferLength, void>(
      server, [](ClientSession&, RemoteId id, long length) { Find(id).setSnapshotBufferLength(length); });
  BindWithBatch<GetHistoryCounters, History>(server, getHistoryCounters);
  Bind<Start, void>(server, [](ClientSession&, RemoteId id) { Find(id).start(); });
  Bind<Stop, void>(server, [](ClientSession&, RemoteId id) { Find(id).stop(); });
}

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
