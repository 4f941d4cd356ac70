#include <Calverin/commands/LatencyTrackerCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Tracker {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace Tracker
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
