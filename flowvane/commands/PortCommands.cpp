/*
 * Registers the port commands: a port controller is created on an engine interface named by the
 * RemoteId and tied to the client session, and later commands find it by RemoteId to set its MAC
 * and MDL, start or stop sending, read or clear counters and history, tune the snapshot interval
 * and buffer length, and list its capabilities.
 */
#include <Calverin/commands/PortCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/CapabilityList.h>
#include <Calverin/Communication/PortResults.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/MACAddress.h>
#include <Calverin/RPC/ClientSession.h>

#include <chrono>
#include <string>

namespace Calverin {
namespace Communication {
namespace Port {

namespace {

using Binding::Bind;
using Binding::BindWithBatch;
using Binding::DestroyWithSession;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Controller = FlowvanePortController;

// Counter and history readers, passed to BindWithBatch by name below.
Result getCounters(ClientSession&, RemoteId id) { return Lookup<Controller>(id).getResult(); }
History getHistoryCounters(ClientSession&, RemoteId id) { return Lookup<Controller>(id).getHistory(); }

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession& session, RemoteId interface, std::string name) {
    FlowvaneInterface& found = FlowvaneInterface::GetByName(interface.toString());
    const RemoteId id = Controller::Create(found, name).getRemoteId();
    // As with packet capture, the new port is linked to the calling session before its id is
    // returned.
    DestroyWithSession<Controller>(session, id);
    return id;
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Lookup<Controller>(id).destroy(); });
  Bind<SetMAC, void>(server, [](ClientSession&, RemoteId id, std::string mac) {
    Controller& port = Lookup<Controller>(id);  // an unknown port wins over a bad address
    port.setMac(MACAddress::FromString(mac));
  });
  Bind<GetMaximumMDL, int>(server, [](ClientSession&, RemoteId id) { return Lookup<Controller>(id).getMaximumMDL(); });
  Bind<GetMDL, int>(server, [](ClientSession&, RemoteId id) { return Lookup<Controller>(id).getMDL(); });
  Bind<SetMDL, void>(server, [](ClientSession&, RemoteId id, int mdl) { Lookup<Controller>(id).setMDL(mdl); });
  Bind<Start, void>(server, [](ClientSession&, RemoteId id) {
    Controller& port = Lookup<Controller>(id);
    // Sending starts from the steady-clock time read when the command runs.
    port.start(std::chrono::steady_clock::now());
  });
  Bind<Stop, void>(server, [](ClientSession&, RemoteId id) { Lookup<Controller>(id).cancelSending(); });
  BindWithBatch<GetCounters, Result>(server, getCounters);
  Bind<ResetCounters, void>(server, [](ClientSession&, RemoteId id) { Lookup<Controller>(id).clearCounters(); });
  BindWithBatch<GetHistoryCounters, History>(server, getHistoryCounters);
  Bind<GetIntervalDuration, long>(
      server, [](ClientSession&, RemoteId id) { return static_cast<long>(Lookup<Controller>(id).getSnapshotInterval()); });
  // The interval arrives in nanoseconds, so 1000000 sets a 1 ms snapshot interval.
  Bind<SetIntervalDuration, void>(server, [](ClientSession&, RemoteId id, long ns) {
    Lookup<Controller>(id).setSnapshotInterval(std::chrono::nanoseconds(ns));
  });
  Bind<GetIntervalCount, long>(server, [](ClientSession&, RemoteId id) {
    return static_cast<long>(Lookup<Controller>(id).getSnapshotBufferLength());
  });
  // The buffer length is passed on as received; the get command above returns it cast to long.
  Bind<SetIntervalCount, void>(
      server, [](ClientSession&, RemoteId id, long count) { Lookup<Controller>(id).setSnapshotBufferLength(count); });
  Bind<CapabilitiesGet, CapabilityList>(
      server, [](ClientSession&, RemoteId id) { return Lookup<Controller>(id).getCapabilities(); });
}

}  // namespace Port
}  // namespace Communication
}  // namespace Calverin
