#include <Calverin/commands/TriggerCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace Trigger {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
