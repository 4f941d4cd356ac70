// The one reply of a device connection and the command payloads written into it.

#include "json_server/MessageHandlerImpl.h"
#include "json_server/ScenarioWriter.h"

#include <Calverin/Logging/LogHelper.h>

namespace Calverin {
namespace Json {

namespace {

// Gives the reply's "command" value. The throw catches a value outside the listed enumerators,
// which the switch does not handle.
HeartbeatAction actionOf(CommandType type) {
  switch (type) {
    case CommandType::Set: return HeartbeatAction::Set;
    case CommandType::Get: return HeartbeatAction::Get;
    case CommandType::Nop: return HeartbeatAction::Nop;
  }
  throw std::out_of_range("Unknown CommandType!");
}

}  // namespace

void MessageHandler::Impl::writeKey(MobileDeviceVariables variable) {
  const std::string key = ToString(variable);
  // The length is passed explicitly, so the key is written in full even if it contains a NUL.
  replyWriter.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
}

void MessageHandler::Impl::visit(CommandType, MobileDeviceVariables variable, std::int64_t value) {
  writeKey(variable);
  replyWriter.Int64(value);
}

void MessageHandler::Impl::visit(CommandType, MobileDeviceVariables variable, bool value) {
  writeKey(variable);
  replyWriter.Bool(value);
}

void MessageHandler::Impl::visit(CommandType, MobileDeviceVariables variable, const std::string& value) {
  writeKey(variable);
  replyWriter.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void MessageHandler::Impl::visit(CommandType, MobileDeviceVariables variable, const std::shared_ptr<Scenario>& value) {
  writeKey(variable);
  writeScenario(replyWriter, *value, *device);
}

// An empty list is sent as an empty string, not as a JSON array.
void MessageHandler::Impl::visit(CommandType, MobileDeviceVariables variable, EmptyArrayList) {
  writeKey(variable);
  replyWriter.String("");
}

void MessageHandler::Impl::visit(CommandType, MobileDeviceVariables variable, LogLevel value) {
  writeKey(variable);
  const std::string keyword = ToString(value);
  replyWriter.String(keyword.c_str(), static_cast<rapidjson::SizeType>(keyword.size()));
}

void MessageHandler::Impl::visit(CommandType, MobileDeviceVariables variable, const GatherhubInfo& value) {
  writeKey(variable);
  replyWriter.StartObject();
  replyWriter.Key("version");
  replyWriter.String(value.version.c_str());
  replyWriter.Key("heartbeat_version");
  replyWriter.Uint64(value.heartbeatVersion);
  replyWriter.EndObject();
}

std::string buildReply(MessageHandler::Impl& impl) {
  std::vector<std::shared_ptr<Command>> reply;
  if (impl.device) {
    reply = impl.device->takeCommands();
    // The commands taken for this reply are also kept in sentCommands.
    impl.sentCommands.insert(impl.sentCommands.end(), reply.begin(), reply.end());
    if (reply.empty()) {
      // Nothing queued: the clock, or every sixteenth heartbeat the battery and network.
      // Requests without completions, never changed: made once, shared by every reply.
      static const auto localTime = Command::Make<long>(CommandType::Get, MobileDeviceVariables::LocalTime, 0L);
      static const auto battery = Command::Make<long>(CommandType::Get, MobileDeviceVariables::BatteryLevel, 0L);
      static const auto network = Command::Make<long>(CommandType::Get, MobileDeviceVariables::NetworkInfo, 0L);
      // The low four bits of the count pick the request. A count of 32 gives 0, so battery and
      // network are requested; 33 gives 1, so only the clock is.
      if ((impl.device->heartbeatRecord().lastReportedCount & 0xF) != 0) {
        reply.push_back(localTime);
      } else {
        reply.push_back(battery);
        reply.push_back(network);
      }
    }
  } else {
    FV_LOG(CRITICAL) << "We are missing a device UUID, but let us be polite ";
    // Without a device the reply is a Nop, which carries nothing but its command member.
    reply.push_back(Command::Make<long>(CommandType::Nop, MobileDeviceVariables::BatteryLevel, 0L));
  }

  impl.replyBuffer.Clear();
  // The one writer of this Impl is used for every reply. A rapidjson writer that has closed its
  // root value accepts no more output until it is reset onto the cleared buffer.
  impl.replyWriter.Reset(impl.replyBuffer);
  impl.replyWriter.StartObject();
  // The reply is never empty at this point, and its first command alone sets the action for the
  // whole reply.
  const CommandType type = reply.front()->type();
  impl.replyWriter.Key(ToString(HeartbeatVariable::Command).c_str());
  impl.replyWriter.String(ToString(actionOf(type)).c_str());
  if (type != CommandType::Nop) {
    for (const auto& command : reply) command->accept(impl);
  }
  impl.replyWriter.EndObject();
  // Copied out because the buffer is cleared and reused for the next reply.
  std::string text(impl.replyBuffer.GetString(), impl.replyBuffer.GetSize());
  FV_LOG(INFO) << "Heartbeat =  GH  = : " << text;
  return text;
}

}  // namespace Json
}  // namespace Calverin
