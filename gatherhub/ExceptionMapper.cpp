/*
 * Must be called inside a catch block. It rethrows the exception in flight: RPC exceptions pass
 * through unchanged, validation and heartbeat-variable errors become ConfigError, any other
 * std::exception becomes TechnicalError, and anything else becomes a TechnicalError reading
 * "Unknown exception". Each conversion logs a warning with the message.
 */
#include <Calverin/ExceptionMapper.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/HeartbeatVariableError.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/RPC/Exception.h>
#include <Calverin/ValidationFailedException.h>

#include <exception>

namespace Calverin {

void rethrowAsCommunicationError() {
  try {
    // Outside a handler a bare throw calls std::terminate.
    throw;
  } catch (const RPC::Exception&) {
    throw;
  } catch (const ValidationFailedException& e) {
    FV_LOG(WARNING) << "Rethrowing ValidationFailedException as ConfigError: " << Logging::LogText(e.what());
    throw Communication::ConfigError(std::string(e.what()));
  } catch (const HeartbeatVariableError& e) {
    FV_LOG(WARNING) << "Rethrowing HeartbeatVariableError as ConfigError: " << Logging::LogText(e.what());
    throw Communication::ConfigError(std::string(e.what()));
  } catch (const std::exception& e) {
    FV_LOG(WARNING) << "Rethrowing std::exception as TechnicalError: " << Logging::LogText(e.what());
    throw Communication::TechnicalError(std::string(e.what()));
  } catch (...) {
    FV_LOG(WARNING) << "Rethrowing Technical error: unknown exception";
    throw Communication::TechnicalError(std::string("Unknown exception"));
  }
}

}  // namespace Calverin
