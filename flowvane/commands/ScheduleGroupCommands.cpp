#include <Calverin/commands/ScheduleGroupCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace ScheduleGroup {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace ScheduleGroup
}  // namespace Communication
}  // namespace Calverin
