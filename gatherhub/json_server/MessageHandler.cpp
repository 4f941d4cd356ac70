/*
 * Applies each device message to the connection's device and completes the commands sent in its
 * reply. The first message with a string "uuid" binds the device; until then, a message without
 * one is dropped. State, status, error message and heartbeat count are gathered here. Any other
 * known key goes straight to applyHeartbeatField, and unknown keys are logged and skipped. The
 * gathered status then decides whether the report is applied and which error completeCommands
 * passes on.
 */
#include "json_server/MessageHandlerImpl.h"

#include "json_server/HeartbeatHandlers.h"
#include "json_server/JsonDocument.h"

#include <Calverin/GHDaemon.h>
#include <Calverin/HeartbeatError.h>
#include <Calverin/HeartbeatVariableError.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

#include <rapidjson/document.h>

#include <stdexcept>

namespace Calverin {
namespace Json {

namespace {

const char* const kSeparator = "----------------------------";

// Both helpers copy by the stored length, so text with embedded NUL bytes is kept whole.
std::string keyOf(const JsonMember& member) {
  return std::string(member->name.GetString(), member->name.GetStringLength());
}

std::string textOf(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

}  // namespace

MessageHandler::MessageHandler() : impl(new Impl) {}
MessageHandler::~MessageHandler() = default;

void MessageHandler::onMessageArrival(std::int64_t arrival, std::int64_t lastReplyTime) {
  // Does nothing until a message has bound a device.
  if (impl->device) impl->device->recordReplyRoundTrip(arrival, lastReplyTime);
}

std::string MessageHandler::getReply() { return buildReply(*impl); }

void MessageHandler::handleMessage(const std::string& text) {
  MessageDocument parsed;
  auto& document = parsed.root();
  // Even a message that fails here completes and forgets the sent commands, passing no error.
  if (!parsed.parse(text) || !document.IsObject()) {
    // A root that is not an object is as useless as broken JSON, and so is nesting too
    // deep to be a device's message.
    FV_LOG(CRITICAL) << "Failed to parse JSON " << Logging::LogText(text);
    completeCommands(*impl, nullptr);
    return;
  }

  if (!impl->device) {
    const auto uuid = document.FindMember("uuid");
    if (uuid == document.MemberEnd() || !uuid->value.IsString()) {
      // A "uuid" of another kind is also reported as a kind error; either way the sent commands
      // are left as they are.
      if (uuid != document.MemberEnd()) logKindError("uuid", "STRING");
      FV_LOG(INFO) << kSeparator;
      FV_LOG(CRITICAL) << "Heartbeat =  GH  = : Heartbeat does not contain an UUID!";
      FV_LOG(INFO) << kSeparator;
      return;
    }
    FV_LOG(INFO) << kSeparator;
    FV_LOG(INFO) << "Heartbeat =DEVICE= : " << Logging::LogText(text);
    impl->device = GHDaemon::Instance().getOrCreateDevice(textOf(uuid->value));
  } else {
    FV_LOG(INFO) << "Heartbeat =DEVICE= : " << Logging::LogText(text);
    FV_LOG(INFO) << kSeparator;
  }

  HeartbeatReport report;
  report.receivedAt = systemClockNow();
  HeartbeatStatus status = HeartbeatStatus::Undefined;
  std::string errorMessage;
  std::exception_ptr error;

  for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
    const std::string key = keyOf(member);
    MobileDeviceVariables variable;
    try {
      variable = FromString<MobileDeviceVariables>(key);
    } catch (const std::out_of_range&) {
      FV_LOG(WARNING) << "Unknown parameter: " << Logging::LogText(key);
      continue;
    }
    const rapidjson::Value& value = member->value;
    switch (variable) {
      case MobileDeviceVariables::State:
        if (!value.IsString()) {
          logKindError(key, "STRING");
          break;
        }
        try {
          report.reportedState = FromString<MobileDeviceState>(textOf(value));
        } catch (const std::out_of_range&) {
          FV_LOG(CRITICAL) << "Received a state that isn't known to us: " << Logging::LogText(textOf(value));
          report.reportedState = MobileDeviceState::Unknown;
        }
        break;
      case MobileDeviceVariables::Status:
        if (!value.IsString()) {
          logKindError(key, "STRING");
          break;
        }
        try {
          status = FromString<HeartbeatStatus>(textOf(value));
        } catch (const std::out_of_range&) {
          // An unknown status leaves status Undefined but keeps the out_of_range as the error, so
          // the report is applied and the commands are then completed with that exception.
          error = std::current_exception();
        }
        break;
      case MobileDeviceVariables::ErrorMessage:
        if (value.IsString()) {
          errorMessage = textOf(value);
        } else {
          logKindError(key, "STRING");
        }
        break;
      case MobileDeviceVariables::HeartbeatCount:
        readInt64IfInteger(value, report.heartbeatCount);
        break;
      default:
        // An exception from a field's reader leaves handleMessage here, so later members are not
        // read and neither the report nor the commands are handled.
        applyHeartbeatField(variable, impl->device, member);
        break;
    }
  }

  // No status, a non-string one or an unknown one leaves Undefined and applies the report; Success
  // applies nothing and completes the commands without error; any other status becomes the error.
  if (status == HeartbeatStatus::Undefined) {
    impl->device->applyHeartbeat(report);
  } else if (status != HeartbeatStatus::Success) {
    const std::string reason = ToString(status) + ": " + errorMessage;
    // The reason is the status name, ": " and the device's error message, which stays empty when
    // the message had none; VariableError gets its own exception type.
    error = status == HeartbeatStatus::VariableError ? std::make_exception_ptr(HeartbeatVariableError(reason))
                                                     : std::make_exception_ptr(HeartbeatError(reason));
  }
  completeCommands(*impl, error);
}

}  // namespace Json
}  // namespace Calverin
