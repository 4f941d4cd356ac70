#include "communication_impl/RegisterAllCommands.h"

#include "communication_impl/ghdaemonfunctions.h"
#include "communication_impl/mobiledevicefunctions.h"
#include "communication_impl/mobileframefunctions.h"
#include "communication_impl/mobilestreamfunctions.h"
#include "communication_impl/mobiletriggerfunctions.h"

namespace Calverin {

// The HTTP client and latency families take their places as they are built.
void registerAllCommands(GHDaemon& daemon) {
  Communication::GHDaemon::RegisterCommands(daemon);
  Communication::MobileDevice::RegisterCommands(daemon);
  Communication::Trigger::RegisterCommands(daemon);
  Communication::Stream::RegisterCommands(daemon);
  Communication::Frame::RegisterCommands(daemon);
}

}  // namespace Calverin
