#include "communication_impl/RegisterAllCommands.h"

#include "communication_impl/ghdaemonfunctions.h"
#include "communication_impl/mobiledevicefunctions.h"

namespace Calverin {

// The families of the devices' test objects follow as they are built.
void registerAllCommands(GHDaemon& daemon) {
  Communication::GHDaemon::RegisterCommands(daemon);
  Communication::MobileDevice::RegisterCommands(daemon);
}

}  // namespace Calverin
