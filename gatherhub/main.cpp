// gatherhub: the device hub daemon.

#include <Calverin/BuildInfo.h>
#include <Calverin/DaemonCommandLine.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/HeapSettings.h>
#include <Calverin/Logging/FlushFunctionStdOut.h>
#include <Calverin/Logging/FlushFunctionSyslog.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/StopSignal.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using namespace Calverin;

// The daemon logs from two threads; the syslog writer keeps one record from interleaving
// with another itself.
void installSyslogSink() { Logging::Logger::Instance().setFlushFunction(Logging::FlushFunctionSyslog("Gatherhub")); }

// A budget of incomplete messages in bytes: the setting's MiB from 1 to 1 TiB, 256 MiB otherwise.
std::size_t incompleteMessagesBudget(const char* key, std::int64_t mib) {
  constexpr std::int64_t kDefault = 256;
  // The range is checked in the signed type before the cast below, so zero, negative or oversized
  // settings never reach the size_t product. The top is 2^20 MiB (1 TiB, i.e. 2^40 bytes). For
  // example, -5 or 1048577 each fall back to 256.
  if (mib < 1 || mib > (std::int64_t(1) << 20)) {
    FV_LOG(WARNING) << key << " " << mib << " MiB is outside 1 to " << (std::int64_t(1) << 20) << "; using "
                    << kDefault;
    mib = kDefault;
  }
  // For example, the default 256 MiB becomes 256 * 1024 * 1024 = 268435456 bytes.
  return static_cast<std::size_t>(mib) * 1024 * 1024;
}

// Starts from ServerLimits' defaults and overrides only the idle timeout, the connection cap and
// the receive budget; maxMessageLength keeps its default.
Json::ServerLimits deviceServerLimits(const DaemonSettings& settings) {
  Json::ServerLimits limits;
  std::int64_t idle = settings.deviceIdleTimeoutSeconds;
  // Settings below 30 s, zero and negative included, are raised to 30 s with a warning rather than
  // rejected.
  if (idle < Json::kMinimumIdleTimeout.count()) {
    FV_LOG(WARNING) << "device-idle-timeout " << idle << " s is below " << Json::kMinimumIdleTimeout.count()
                    << " s; using " << Json::kMinimumIdleTimeout.count() << " s";
    idle = Json::kMinimumIdleTimeout.count();
  }
  limits.idleTimeout = std::chrono::seconds(idle);
  // A zero or negative setting keeps the default cap of 10000 connections.
  if (settings.maxDeviceConnections > 0) limits.maxConnections = static_cast<std::size_t>(settings.maxDeviceConnections);
  limits.receiveBudget = incompleteMessagesBudget("device-incomplete-messages-mib", settings.deviceIncompleteMessagesMiB);
  return limits;
}

// Returns the exit code: 1 for bad options, a bad log level or a failed startup; 0 for help,
// version or a shutdown after a signal.
int run(int argc, char** argv) {
  const DaemonCommandLine commandLine;
  const std::string program = argc > 0 ? argv[0] : "gatherhub";

  DaemonSettings settings;
  try {
    settings = commandLine.parse(argc, argv, std::cerr);
  } catch (const boost::program_options::error& e) {
    std::cerr << "ERROR: " << e.what() << "\n";
    commandLine.printUsage(std::cout, program);
    return 1;
  }

  // Help is checked before version, so it wins when both are given.
  if (settings.help) {
    commandLine.printUsage(std::cout, program);
    return 0;
  }
  if (settings.version) {
    std::cout << versionBanner(settings.shortVersion) << std::flush;
    return 0;
  }

  std::int32_t threshold = 0;
  try {
    // The level is parsed before any sink is installed, so an invalid level is reported on stderr
    // rather than through the logger.
    threshold = parseLogLevelOption(settings.logLevel);
  } catch (const std::logic_error&) {
    std::cerr << "ERROR: Invalid log level! " << "\n";
    commandLine.printUsage(std::cout, program);
    return 1;
  }

  // The sink and threshold are set before the daemon logs its boot line, so that line already goes
  // to the chosen destination.
  if (settings.toStdout) {
    Logging::Logger::Instance().setFlushFunction(Logging::FlushFunctionStdOut());
  } else {
    installSyslogSink();
  }
  Logging::Logger::Instance().setTreshold(static_cast<Logging::LogLevel>(threshold));

  const auto previousTerm = std::signal(SIGTERM, onSignal);
  const auto previousInt = std::signal(SIGINT, onSignal);

  // The limits are handed to the instance after it is created and before startup.
  GHDaemon::CreateInstance();
  FV_LOG(CRITICAL) << "Booting Gather Hub Daemon " << versionBanner(false);
  GHDaemon::Instance().setDeviceServerLimits(deviceServerLimits(settings));
  GHDaemon::Instance().setReceiveBudget(
      incompleteMessagesBudget("rpc-incomplete-messages-mib", settings.rpcIncompleteMessagesMiB));

  try {
    GHDaemon::Instance().startup();
  } catch (const std::exception& e) {
    FV_LOG(CRITICAL) << "Caught exception while starting Gather Hub Daemon: " << e.what();
    GHDaemon::DestroyInstance();
    return 1;
  } catch (...) {
    FV_LOG(CRITICAL) << "Caught UNKNOWN exception while starting Gather Hub Daemon.";
    GHDaemon::DestroyInstance();
    return 1;
  }

  // Once startup returns, the signal that onSignal recorded is logged as the reason for
  // terminating.
  const int signal = recordedSignal();
  FV_LOG(CRITICAL) << "Got signal " << strsignal(signal) << "(" << signal << ").  Terminating...";
  // The previous handlers are restored before the instance is destroyed, so a signal during
  // teardown no longer reaches onSignal.
  std::signal(SIGTERM, previousTerm);
  std::signal(SIGINT, previousInt);
  GHDaemon::DestroyInstance();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Called before run, so every allocation, option parsing included, already follows this heap
  // setting.
  KeepFreedHeapForReuse();
  return run(argc, argv);
}
