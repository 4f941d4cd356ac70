#include <Calverin/commands/StreamCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace Stream {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
