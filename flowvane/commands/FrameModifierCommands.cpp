#include <Calverin/commands/FrameModifierCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace FrameModifier {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace FrameModifier
}  // namespace Communication
}  // namespace Calverin
