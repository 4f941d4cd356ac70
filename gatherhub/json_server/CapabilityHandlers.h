#pragma once

// The members of a heartbeat's "capabilities" object, which set the device's capability
// flags.

#include "json_server/HeartbeatHandlers.h"

#include <memory>
#include <string>

namespace Calverin {
namespace Json {

// Replaces the capability's handler (logs "Register JSONCapabilityHandler: <keyword>").
void registerCapabilityHandler(MobileDeviceCapability capability, FieldHandler handler);
// One handler for each of the eleven capabilities; six of them ignore their value.
void registerCapabilityHandlers();

// Applies one member of "capabilities"; what it cannot apply is logged and skipped.
void applyCapability(const std::string& key, std::shared_ptr<MobileDevice> device, const JsonMember& member);

// Whether the member reads as a boolean (true, false, or with a WARNING the integers 0 and 1),
// stored in `value`; anything else is logged at ERROR and leaves `value` alone.
bool checkBooleanCapability(const JsonMember& member, bool& value);

}  // namespace Json
}  // namespace Calverin
