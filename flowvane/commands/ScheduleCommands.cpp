/*
 * Binds the per-schedule commands. Each resolves its AbstractScheduleController from the RemoteId
 * argument and forwards one call, so an unknown id fails in the lookup before anything is touched.
 */
#include <Calverin/commands/ScheduleCommands.h>

#include "commands/Bind.h"

#include <Calverin/Controllers/AbstractScheduleController.h>
#include <Calverin/RPC/ClientSession.h>

#include <chrono>

namespace Calverin {
namespace Communication {
namespace Schedule {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;

AbstractScheduleController& Find(const RemoteId& id) { return Lookup<AbstractScheduleController>(id); }

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Find(id).destroy(); });
  Bind<SetInitialTimeToWait, void>(
      server, [](ClientSession&, RemoteId id, long wait) { Find(id).setInitialTimeToWait(wait); });
  Bind<Prepare, void>(server, [](ClientSession&, RemoteId id) {
    AbstractScheduleController& schedule = Find(id);
    // do_prepare takes the controller as its argument, so the same object is both the receiver and
    // the argument.
    schedule.do_prepare(schedule);
  });
  Bind<Start, void>(server, [](ClientSession&, RemoteId id) {
    AbstractScheduleController& schedule = Find(id);
    // The start time is read when the command arrives and is handed in, rather than taken by the
    // controller.
    schedule.startSchedule(std::chrono::steady_clock::now());
  });
  Bind<Stop, void>(server, [](ClientSession&, RemoteId id) { Find(id).stopSchedule(); });
}

}  // namespace Schedule
}  // namespace Communication
}  // namespace Calverin
