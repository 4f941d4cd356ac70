#include <Calverin/commands/SizeDistributionCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace SizeDistribution {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace SizeDistribution
}  // namespace Communication
}  // namespace Calverin
