#include <Calverin/commands/FrameCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace Frame {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace Frame
}  // namespace Communication
}  // namespace Calverin
