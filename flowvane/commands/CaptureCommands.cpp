#include <Calverin/commands/CaptureCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace Capture {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace Capture
}  // namespace Communication
}  // namespace Calverin
