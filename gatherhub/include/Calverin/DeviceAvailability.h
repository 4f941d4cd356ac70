#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {

// The availability of a device as clients see it.
enum class DeviceAvailability : std::int32_t {
  Unavailable = 0,  // silent for too long, or its run has long ended
  Available = 1,    // in contact and free
  Reserved = 2,     // registered and locked by a client, no start confirmed
  Starting = 3,     // never assigned by the daemon
  Running = 4,      // a start was confirmed, or the device is armed or running a scenario
};

// "Unavailable", "Available", ...; "Unknown (<n>)" for any other number.
std::ostream& operator<<(std::ostream& os, DeviceAvailability availability);

}  // namespace Calverin
