// Completion of the commands that a connection's reply carried.

#include "json_server/MessageHandlerImpl.h"
#include "json_server/UnknownHeartBeatValue.h"

#include <Calverin/HeartbeatError.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

#include <future>

namespace Calverin {
namespace Json {

namespace {

// The exception is rethrown only to sort it by type. The first matching catch picks the log level
// and message.
void logError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const UnknownHeartBeatValue& e) {
    FV_LOG(CRITICAL) << "Heartbeat =  GH  = : Heartbeat not understood! " << Logging::LogText(e.what());
  } catch (const HeartbeatError& e) {
    FV_LOG(ERROR) << "Heartbeat =  GH  = : Heartbeat indicates failure! " << Logging::LogText(e.what());
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "Heartbeat =  GH  = : Unknown exception during handling heartbeat! " << Logging::LogText(e.what());
  } catch (...) {
    FV_LOG(ERROR) << "Heartbeat =  GH  = : Unknown exception during handling heartbeat! ";
  }
}

}  // namespace

void failCommand(Command& command, std::exception_ptr error) {
  // A command without a completion is dropped silently.
  if (!command.completion) return;
  std::promise<void> outcome;
  // The promise turns the error into a ready future, so the completion gets the exception when it
  // calls get().
  outcome.set_exception(error);
  command.completion(outcome.get_future());
}

void completeCommands(MessageHandler::Impl& impl, std::exception_ptr error) {
  // Taken first: a completion may not see its own connection's list.
  std::vector<std::shared_ptr<Command>> sent;
  sent.swap(impl.sentCommands);
  // The error is logged once, and every sent command is then failed with that same error.
  if (error) {
    logError(error);
    for (const auto& command : sent) failCommand(*command, error);
    return;
  }
  for (const auto& command : sent) {
    if (!command->completion) continue;
    // Success is delivered as a ready future that holds no value.
    std::promise<void> outcome;
    outcome.set_value();
    command->completion(outcome.get_future());
  }
}

}  // namespace Json
}  // namespace Calverin
