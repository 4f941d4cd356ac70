#pragma once

#include <cstdint>
#include <string>

namespace Calverin {
namespace Bench {

// What a simulated device says about itself; the answers are those of the system tests'
// simulator, so that the daemon treats a loaded device like any test device.
struct DeviceIdentity {
  std::string uuid;
  std::string appVersion = "2.12.0";
  std::int64_t intervalNs = 1000000000;
};

// "<decimal length>#<body>", the framing of every device message.
std::string frameMessage(const std::string& body);

// A heartbeat: {"uuid":..,"state":"registered","heartbeatcount":n}.
std::string heartbeatText(const DeviceIdentity& device, std::int64_t count);

// The follow-up that answers a reply: the values asked for by a "get", the effect of a
// "set" on the device (its heartbeat interval), and "status":"success". Throws
// std::runtime_error on a reply that is not a JSON object with a "command" text.
std::string followUpText(DeviceIdentity& device, const std::string& reply);

}  // namespace Bench
}  // namespace Calverin
