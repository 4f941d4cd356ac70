#include <Calverin/commands/IPv4Commands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace IPv4 {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace IPv4
}  // namespace Communication
}  // namespace Calverin
