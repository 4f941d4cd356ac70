#include <Calverin/commands/ScheduleCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace Schedule {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace Schedule
}  // namespace Communication
}  // namespace Calverin
