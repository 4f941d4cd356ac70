#include <Calverin/commands/ScheduleGroupCommands.h>

#include "commands/Bind.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Controllers/SchedulableController.h>

#include <chrono>
#include <vector>

namespace Calverin {
namespace Communication {
namespace ScheduleGroup {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;

// Each object is logged before its lookup, so an unknown one shows in the log and then fails;
// the objects before it stay handled.
template <typename Operation>
void ForEach(const std::vector<RemoteId>& ids, const char* verb, Operation operation) {
  for (const RemoteId& id : ids) {
    FV_LOG(INFO) << "Schedule: " << verb << " RemoteId " << Logging::LogText(id);
    operation(Lookup<SchedulableController>(id));
  }
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Prepare, void>(server, [](ClientSession&, std::vector<RemoteId> ids) {
    ForEach(ids, "Preparing", [](SchedulableController& object) { object.prepare_schedules(); });
  });
  Bind<Start, void>(server, [](ClientSession&, std::vector<RemoteId> ids) {
    const auto start = std::chrono::steady_clock::now();  // one start time for the whole list
    ForEach(ids, "Starting", [start](SchedulableController& object) { object.start_schedules(start); });
  });
  Bind<Stop, void>(server, [](ClientSession&, std::vector<RemoteId> ids) {
    ForEach(ids, "Stopping", [](SchedulableController& object) { object.stop_schedules(); });
  });
}

}  // namespace ScheduleGroup
}  // namespace Communication
}  // namespace Calverin
