/*
 * Registers the daemon's eight command families on its RPC server, one RegisterCommands call per
 * family.
 */
#include "communication_impl/RegisterAllCommands.h"

#include "communication_impl/ghdaemonfunctions.h"
#include "communication_impl/mobiledevicefunctions.h"
#include "communication_impl/mobileframefunctions.h"
#include "communication_impl/mobilehttpfunctions.h"
#include "communication_impl/mobilelatencyfunctions.h"
#include "communication_impl/mobilelatencytrackerfunctions.h"
#include "communication_impl/mobilestreamfunctions.h"
#include "communication_impl/mobiletriggerfunctions.h"

namespace Calverin {

// Each family adds its own bindings; the calls are independent, and the order here is only the
// order of registration.
void registerAllCommands(GHDaemon& daemon) {
  Communication::GHDaemon::RegisterCommands(daemon);
  Communication::MobileDevice::RegisterCommands(daemon);
  Communication::HTTP::Client::RegisterCommands(daemon);
  Communication::Trigger::RegisterCommands(daemon);
  Communication::Stream::RegisterCommands(daemon);
  Communication::Frame::RegisterCommands(daemon);
  Communication::Latency::Basic::RegisterCommands(daemon);
  Communication::Latency::Tracker::RegisterCommands(daemon);
}

}  // namespace Calverin
