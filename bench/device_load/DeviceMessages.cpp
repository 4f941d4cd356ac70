/*
 * Builds what a simulated device sends: the length-prefixed framing, a JSON heartbeat, and the
 * follow-up that answers the daemon's reply. Both message builders write through a rapidjson
 * Writer into a StringBuffer and return its bytes. followUpText parses the reply and, for a "get",
 * has writeValue answer each variable asked for. For a "set", it may change the device's heartbeat
 * interval, which the caller reads when it schedules the next contact.
 */
#include "DeviceMessages.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace Calverin {
namespace Bench {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The text must be NUL-terminated; its length is measured here and passed to the Writer.
void writeText(Writer& out, const char* text) { out.String(text, static_cast<rapidjson::SizeType>(std::strlen(text))); }

// The value a device answers for a variable the daemon asks for.
void writeValue(Writer& out, const DeviceIdentity& device, const char* variable) {
  struct Fixed {
    const char* name;
    const char* text;  // nullptr: the number below
    std::int64_t number;
  };
  // Answers that do not depend on the device; a nullptr text selects the number instead.
  static const Fixed kFixed[] = {
      {"device-os", "android", 0},        {"device-os-version", "12", 0}, {"device-givenname", "Simulated", 0},
      {"device-type", "simulator", 0},    {"batterylevel", nullptr, 80},  {"device-ipv4", "198.18.0.2", 0},
      {"max-heartbeatfailcount", nullptr, 3},
  };
  // Read anew on each call: wall-clock nanoseconds since the epoch.
  if (std::strcmp(variable, "localtime") == 0) {
    out.Int64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count());
    return;
  }
  if (std::strcmp(variable, "app-version") == 0) return writeText(out, device.appVersion.c_str());
  if (std::strcmp(variable, "heartbeatinterval") == 0) {
    out.Int64(device.intervalNs);
    return;
  }
  // These are answered with an empty object, and the two below with an empty array.
  if (std::strcmp(variable, "capabilities") == 0 || std::strcmp(variable, "networkinfo") == 0) {
    out.StartObject();
    out.EndObject();
    return;
  }
  if (std::strcmp(variable, "logfile") == 0 || std::strcmp(variable, "resultlist") == 0) {
    out.StartArray();
    out.EndArray();
    return;
  }
  for (const auto& fixed : kFixed) {
    if (std::strcmp(variable, fixed.name) != 0) continue;
    if (fixed.text) return writeText(out, fixed.text);
    out.Int64(fixed.number);
    return;
  }
  // Any name not matched still gets a value, an empty string, so the object stays well formed.
  writeText(out, "");
}

}  // namespace

// The length counts the body's bytes: the body "{}" gives "2#{}".
std::string frameMessage(const std::string& body) { return std::to_string(body.size()) + "#" + body; }

std::string heartbeatText(const DeviceIdentity& device, std::int64_t count) {
  rapidjson::StringBuffer buffer;
  Writer out(buffer);
  out.StartObject();
  out.Key("uuid");
  writeText(out, device.uuid.c_str());
  out.Key("state");
  out.String("registered");
  out.Key("heartbeatcount");
  out.Int64(count);
  out.EndObject();
  // The size is passed so that the copy has exactly the written length.
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string followUpText(DeviceIdentity& device, const std::string& reply) {
  rapidjson::Document document;
  document.Parse(reply.c_str(), reply.size());
  // LoadDevice::answer catches this and ends the contact as a "reply JSON" error.
  if (document.HasParseError() || !document.IsObject()) throw std::runtime_error("reply is no JSON object");
  const auto command = document.FindMember("command");
  if (command == document.MemberEnd() || !command->value.IsString()) throw std::runtime_error("reply without command");
  // A command that is neither makes a follow-up with only the uuid and the status.
  const bool get = std::strcmp(command->value.GetString(), "get") == 0;
  const bool set = std::strcmp(command->value.GetString(), "set") == 0;

  rapidjson::StringBuffer buffer;
  Writer out(buffer);
  out.StartObject();
  out.Key("uuid");
  writeText(out, device.uuid.c_str());
  // Members are visited in the reply's order, and "command" is not echoed. For a "get", only the
  // names matter: {"command":"get","batterylevel":0} answers "batterylevel":80.
  for (const auto& member : document.GetObject()) {
    const char* variable = member.name.GetString();
    if (std::strcmp(variable, "command") == 0) continue;
    if (get) {
      out.Key(variable, member.name.GetStringLength());
      writeValue(out, device, variable);
    } else if (set && std::strcmp(variable, "heartbeatinterval") == 0 && member.value.IsInt64() &&
               member.value.GetInt64() > 0) {
      // Only a positive integer that fits 64 bits is taken; any other "set" member is ignored.
      device.intervalNs = member.value.GetInt64();
    }
  }
  out.Key("status");
  out.String("success");
  out.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Bench
}  // namespace Calverin
