#pragma once

#include "commands/Bind.h"

#include <Calverin/Communication/BatchTags.h>
#include <Calverin/Communication/PacketTagFormat.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Controllers/TriggerController.h>

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The commands that the trigger families (Trigger, OutOfSequence, SizeDistribution,
// Latency.Basic, Latency.Tracker, Capture) share: one TriggerController stands behind all of
// them, and each family binds the same operations under its own tags.
namespace Calverin {
namespace Communication {
namespace TriggerBinding {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;

// Create: the new trigger under the port, answered with its identifier.
template <typename Tag>
void BindCreate(FlowvaneServer& server, TriggerController& (*create)(FlowvanePortController&)) {
  Bind<Tag, RemoteId>(server, [create](ClientSession&, RemoteId port) {
    return create(Lookup<FlowvanePortController>(port)).getRemoteId();
  });
}

template <typename Tag>
void BindDestroy(FlowvaneServer& server) {
  Bind<Tag, void>(server, [](ClientSession&, RemoteId id) { Lookup<TriggerController>(id).destroy(); });
}

template <typename Tag>
void BindSetFilter(FlowvaneServer& server) {
  Bind<Tag, void>(server, [](ClientSession&, RemoteId id, std::string text) {
    Lookup<TriggerController>(id).setFilter(text);
  });
}

// A command without arguments beyond the id and without a result.
template <typename Tag>
void BindAction(FlowvaneServer& server, void (TriggerController::*action)()) {
  Bind<Tag, void>(server, [action](ClientSession&, RemoteId id) { (Lookup<TriggerController>(id).*action)(); });
}

// A reading of one trigger; with `batch` also its "/Batch" form right after it.
template <typename Tag, typename R>
void BindReading(FlowvaneServer& server, R (TriggerController::*read)(), bool batch) {
  auto reading = [read](ClientSession&, RemoteId id) { return (Lookup<TriggerController>(id).*read)(); };
  if (batch) {
    Binding::BindWithBatch<Tag, R>(server, reading);
  } else {
    Bind<Tag, R>(server, reading);
  }
}

// A history reading with its "/Batch" form. The batch resolves every id before it reads
// any history, so that an unknown id costs no trigger its closed windows.
template <typename Tag, typename R>
void BindHistory(FlowvaneServer& server, R (TriggerController::*read)()) {
  Bind<Tag, R>(server, [read](ClientSession&, RemoteId id) { return (Lookup<TriggerController>(id).*read)(); });
  Binding::BindConsumingBatch<Tag>(server, read);
}

// The snapshot-window commands; the families register them in different orders.
template <typename Tag>
void BindGetIntervalDuration(FlowvaneServer& server) {
  Bind<Tag, long>(server, [](ClientSession&, RemoteId id) {
    return static_cast<long>(Lookup<TriggerController>(id).getSnapshotInterval().count());
  });
}

template <typename Tag>
void BindSetIntervalDuration(FlowvaneServer& server) {
  Bind<Tag, void>(server, [](ClientSession&, RemoteId id, long ns) {
    Lookup<TriggerController>(id).setSnapshotInterval(std::chrono::nanoseconds(ns));
  });
}

template <typename Tag>
void BindGetIntervalBufferLength(FlowvaneServer& server) {
  Bind<Tag, long>(server, [](ClientSession&, RemoteId id) {
    return static_cast<long>(Lookup<TriggerController>(id).getSnapshotBufferLength());
  });
}

template <typename Tag>
void BindSetIntervalBufferLength(FlowvaneServer& server) {
  Bind<Tag, void>(server, [](ClientSession&, RemoteId id, long length) {
    Lookup<TriggerController>(id).setSnapshotBufferLength(length);
  });
}

// A command that only reads its arguments (so that a malformed one still fails) and does
// nothing: the tag settings that have a single possible value.
template <typename Tag, typename... Args>
void BindIgnored(FlowvaneServer& server) {
  Bind<Tag, void>(server, [](ClientSession&, RemoteId, Args...) {});
}

// The nine time-tag commands of the two latency families, in their registration order.
template <typename GetFormat, typename GetMetrics, typename GetPosition, typename SetFormat, typename SetMetrics,
          typename SetPosition, typename SetDefaultFormat, typename SetDefaultMetrics, typename SetDefaultPosition>
void BindTimeTagCommands(FlowvaneServer& server) {
  Bind<GetFormat, packet::TagFormat>(
      server, [](ClientSession&, RemoteId id) { return Lookup<TriggerController>(id).getTimeTagFormat(); });
  Bind<GetMetrics, packet::TagMetrics>(server, [](ClientSession&, RemoteId) { return packet::TagMetrics(8, 1); });
  Bind<GetPosition, int>(
      server, [](ClientSession&, RemoteId id) { return Lookup<TriggerController>(id).getTimeTagPosition(); });
  Bind<SetFormat, void>(server, [](ClientSession&, RemoteId id, packet::TagFormat format) {
    Lookup<TriggerController>(id).setTimeTagFormat(format);
  });
  BindIgnored<SetMetrics, packet::TagMetrics>(server);
  Bind<SetPosition, void>(server, [](ClientSession&, RemoteId id, int position) {
    Lookup<TriggerController>(id).setTimeTagPosition(position);
  });
  BindIgnored<SetDefaultFormat>(server);
  BindIgnored<SetDefaultMetrics>(server);
  BindAction<SetDefaultPosition>(server, &TriggerController::setTimeTagPositionAutomatic);
}

}  // namespace TriggerBinding
}  // namespace Communication
}  // namespace Calverin
