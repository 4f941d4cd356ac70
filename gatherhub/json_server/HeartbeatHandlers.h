#pragma once

// The field handlers of heartbeat members: one per device variable, each checking the
// JSON kind of the value and storing it in the device model. Also the small JSON value
// readers that the message handling and the result reader share.

#include <Calverin/MobileDevice.h>

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Calverin {
namespace Json {

using JsonMember = rapidjson::Value::ConstMemberIterator;
using FieldHandler = std::function<void(std::shared_ptr<MobileDevice>, const JsonMember&)>;

// Replaces the variable's handler (logs "Register JSONHandler: <keyword>" at TRACE).
void registerHeartbeatHandler(MobileDeviceVariables variable, FieldHandler handler);
// The fifteen handlers; the device server calls it before it accepts connections.
void registerHeartbeatHandlers();
std::size_t heartbeatHandlerCount();

// Applies one member with the handler of its variable; WARNING "Unknown parameter: <key>"
// when there is none or the handler throws UnknownHeartBeatValue. Other exceptions pass.
void applyHeartbeatField(MobileDeviceVariables variable, std::shared_ptr<MobileDevice> device,
                         const JsonMember& member);

// An integer here is a JSON number without fraction or exponent that fits in 64 bits.
bool isInteger(const rapidjson::Value& value);
void readInt64IfInteger(const rapidjson::Value& value, std::int64_t& destination);
void readBoolean(const rapidjson::Value& value, bool& destination);
// These three leave the destination unchanged for a value of another kind.
void readInt32(const rapidjson::Value& value, std::int32_t& destination);
void readInt64(const rapidjson::Value& value, std::int64_t& destination);
void readString(const rapidjson::Value& value, std::string& destination);
JsonMember findMember(const rapidjson::Value& object, const char* name);

// A member's key, and the text of a string value, embedded zero bytes included.
std::string memberKey(const JsonMember& member);
std::string stringText(const rapidjson::Value& value);

// "JSON-PARSE-ERROR: <key> is not an <KIND>" at ERROR.
void logKindError(const std::string& key, const char* kind);

}  // namespace Json
}  // namespace Calverin
