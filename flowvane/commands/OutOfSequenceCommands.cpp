#include <Calverin/commands/OutOfSequenceCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace OutOfSequence {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace OutOfSequence
}  // namespace Communication
}  // namespace Calverin
