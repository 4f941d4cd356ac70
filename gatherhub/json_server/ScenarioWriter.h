#pragma once

// The scenario description that a device runs its test from, written into the device's
// reply as one compact JSON object.

#include "json_server/DeviceVocabulary.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>

namespace Calverin {

class MobileDevice;
class RPCStream;
class Scenario;

namespace Json {

using ReplyWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// {"scenarioid":…,"duration":…,"flows":[…],"monitors":[…]}, where a value is expected; only
// the device's clock offset is read of the device. Holds the scenario's settings mutex
// while it reads the test objects. Throws what the scenario's duration throws.
bool writeScenario(ReplyWriter& writer, const Scenario& scenario, const MobileDevice& device);
// The "flowtype" and "flow" members of one stream element.
void writeStreamFlow(ReplyWriter& writer, const RPCStream& stream, const MobileDevice& device);

// One member: the keyword of `key`, then the value.
template <typename Key>
void writeMember(ReplyWriter& writer, Key key, std::int64_t value) {
  const std::string keyword = ToString(key);
  writer.Key(keyword.c_str(), static_cast<rapidjson::SizeType>(keyword.size()));
  writer.Int64(value);
}

template <typename Key>
void writeMember(ReplyWriter& writer, Key key, const std::string& value) {
  const std::string keyword = ToString(key);
  writer.Key(keyword.c_str(), static_cast<rapidjson::SizeType>(keyword.size()));
  writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// The key of an object or an array that the caller then fills and closes.
template <typename Key>
void writeKey(ReplyWriter& writer, Key key) {
  const std::string keyword = ToString(key);
  writer.Key(keyword.c_str(), static_cast<rapidjson::SizeType>(keyword.size()));
}

}  // namespace Json
}  // namespace Calverin
