#include <Calverin/commands/LatencyBasicCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Basic {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace Basic
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
