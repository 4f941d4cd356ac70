#pragma once

// The daemon's options: the general group (command line only), the log-level group
// (command line and configuration file) and the device-server bounds (configuration file
// only, not shown in the usage).

#include <boost/program_options.hpp>

#include <cstdint>
#include <ostream>
#include <string>

namespace Calverin {

constexpr const char* kDefaultConfigFile = "/etc/opt/Flowvane/gatherhub.conf";

struct DaemonSettings {
  bool help = false;
  bool version = false;
  bool shortVersion = false;
  bool toStdout = false;
  std::string configFile;
  std::string logLevel;
  // "device-idle-timeout = SECONDS": device connections silent for longer are closed.
  std::int64_t deviceIdleTimeoutSeconds = 60;
  // "device-max-connections = N": device connections open at once.
  std::int64_t maxDeviceConnections = 10000;
  // "device-incomplete-messages-mib = N" and "rpc-incomplete-messages-mib = N": the MiB that
  // all connections of port 9100, and of port 9101, may hold in messages not yet received whole.
  std::int64_t deviceIncompleteMessagesMiB = 256;
  std::int64_t rpcIncompleteMessagesMiB = 256;
};

class DaemonCommandLine {
 public:
  DaemonCommandLine();

  // Both groups, general first, as the usage shows them.
  const boost::program_options::options_description& options() const { return mAll; }

  // Parses the command line, then the configuration file it names (the command line wins
  // over the file, the file over the defaults). A file that cannot be read is reported on
  // err as "ERROR: <message>" and skipped. Any other parse error leaves as
  // boost::program_options::error; one of the file says "(<file>, line <n>)" after the
  // library's message.
  DaemonSettings parse(int argc, const char* const argv[], std::ostream& err) const;

  // "Usage <program> [options]", the option list, on out.
  void printUsage(std::ostream& out, const std::string& program) const;

 private:
  boost::program_options::options_description mGeneral;
  boost::program_options::options_description mLogLevel;
  boost::program_options::options_description mAll;
  boost::program_options::options_description mDeviceServer;
  boost::program_options::options_description mConfigFile;
};

// The log threshold of a --loglevel text: one pair of surrounding double quotes is dropped;
// a decimal number in the signed 32-bit range is taken as it is; otherwise the exact level
// name. Anything else throws the std::logic_error of Logging::ParseLogLevel.
std::int32_t parseLogLevelOption(std::string text);

}  // namespace Calverin
