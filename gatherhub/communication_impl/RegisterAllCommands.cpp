#include "communication_impl/RegisterAllCommands.h"

#include "communication_impl/ghdaemonfunctions.h"

namespace Calverin {

// The families of devices and their test objects follow the daemon's own as they are built.
void registerAllCommands(GHDaemon& daemon) { Communication::GHDaemon::RegisterCommands(daemon); }

}  // namespace Calverin
