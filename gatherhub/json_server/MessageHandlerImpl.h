#pragma once

#include "json_server/MessageHandler.h"

#include <Calverin/Command.h>
#include <Calverin/MobileDevice.h>
#include <Calverin/Visitor.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <exception>
#include <memory>
#include <vector>

namespace Calverin {
namespace Json {

struct MessageHandler::Impl : Visitor {
  void visit(CommandType, MobileDeviceVariables variable, std::int64_t value) override;
  void visit(CommandType, MobileDeviceVariables variable, bool value) override;
  void visit(CommandType, MobileDeviceVariables variable, const std::string& value) override;
  void visit(CommandType, MobileDeviceVariables variable, const std::shared_ptr<Scenario>& value) override;
  void visit(CommandType, MobileDeviceVariables variable, EmptyArrayList) override;
  void visit(CommandType, MobileDeviceVariables variable, LogLevel value) override;
  void visit(CommandType, MobileDeviceVariables variable, const GatherhubInfo& value) override;

  void writeKey(MobileDeviceVariables variable);

  std::shared_ptr<MobileDevice> device;
  // Released before the device, whose model their completions use.
  std::vector<std::shared_ptr<Command>> sentCommands;
  rapidjson::StringBuffer replyBuffer;
  rapidjson::Writer<rapidjson::StringBuffer> replyWriter{replyBuffer};
};

// The reply: the commands at the front of the device's queue, or the default requests.
std::string buildReply(MessageHandler::Impl& impl);
// Completes every sent command with the message's error (none: success) and forgets them.
void completeCommands(MessageHandler::Impl& impl, std::exception_ptr error);
void failCommand(Command& command, std::exception_ptr error);

}  // namespace Json
}  // namespace Calverin
