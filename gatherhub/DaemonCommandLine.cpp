#include <Calverin/DaemonCommandLine.h>

#include <Calverin/Logging/LogLevel.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace Calverin {

namespace po = boost::program_options;

namespace {
constexpr unsigned kLineLength = 80;
constexpr unsigned kMinDescriptionLength = 40;

// The options library names neither the file nor the line of what it refuses: the file is read
// again line by line, each time up to one more line, until the library refuses it, and the error
// says where. A file refused only as a whole is named without a line.
std::string located_config_error(const std::string& file, const po::options_description& options,
                                 const po::error& error) {
  std::ifstream in(file);
  std::string head;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    head += line + "\n";
    std::istringstream text(head);
    try {
      po::variables_map scratch;
      po::store(po::parse_config_file(text, options, true), scratch);
    } catch (const po::error& refused) {
      return std::string(refused.what()) + " (" + file + ", line " + std::to_string(number) + ")";
    }
  }
  return std::string(error.what()) + " (" + file + ")";
}

}  // namespace

DaemonCommandLine::DaemonCommandLine()
    : mGeneral("", kLineLength, kMinDescriptionLength),
      mLogLevel("", kLineLength, kMinDescriptionLength),
      mAll("", kLineLength, kMinDescriptionLength),
      mDeviceServer("", kLineLength, kMinDescriptionLength),
      mConfigFile("", kLineLength, kMinDescriptionLength) {
  mGeneral.add_options()
      ("help,h", "produce help message")
      ("version,v", "Return version")
      ("short,s", "In combination with -v, --version, print the short, scriptable version info")
      ("stdout", "Printing logmessages to standard output")
      ("configfile,c", po::value<std::string>()->default_value(kDefaultConfigFile), "ConfigFile to read");
  mLogLevel.add_options()
      ("loglevel,l", po::value<std::string>()->default_value("ERROR"),
       "Loglevel [ TRACE, INFO, WARNING, ERROR, CRITICAL ]");
  mAll.add(mGeneral).add(mLogLevel);
  mDeviceServer.add_options()
      ("device-idle-timeout", po::value<std::int64_t>()->default_value(60), "")
      ("device-max-connections", po::value<std::int64_t>()->default_value(10000), "")
      ("device-incomplete-messages-mib", po::value<std::int64_t>()->default_value(256), "")
      ("rpc-incomplete-messages-mib", po::value<std::int64_t>()->default_value(256), "");
  mConfigFile.add(mLogLevel).add(mDeviceServer);
}

DaemonSettings DaemonCommandLine::parse(int argc, const char* const argv[], std::ostream& err) const {
  po::variables_map values;
  // An empty positional description makes a stray argument an error instead of being ignored.
  const po::positional_options_description noPositionals;
  po::store(po::command_line_parser(argc, argv).options(mAll).positional(noPositionals).run(), values);
  // The file-only options need their defaults even when no file is read.
  po::store(po::parsed_options(&mDeviceServer), values);

  const auto configFile = values["configfile"].as<std::string>();
  // Help and version need no configuration: they are answered without reading the file.
  const bool answersAtOnce = values.count("help") > 0 || values.count("version") > 0;
  if (!answersAtOnce) {
    try {
      // Unknown keys are accepted and ignored.
      po::store(po::parse_config_file<char>(configFile.c_str(), mConfigFile, true), values);
    } catch (const po::reading_file& e) {
      err << "ERROR: " << e.what() << "\n";
    } catch (const po::error& e) {
      throw po::error(located_config_error(configFile, mConfigFile, e));
    }
  }
  po::notify(values);

  DaemonSettings settings;
  settings.help = values.count("help") > 0;
  settings.version = values.count("version") > 0;
  settings.shortVersion = values.count("short") > 0;
  settings.toStdout = values.count("stdout") > 0;
  settings.configFile = configFile;
  settings.logLevel = values["loglevel"].as<std::string>();
  settings.deviceIdleTimeoutSeconds = values["device-idle-timeout"].as<std::int64_t>();
  settings.maxDeviceConnections = values["device-max-connections"].as<std::int64_t>();
  settings.deviceIncompleteMessagesMiB = values["device-incomplete-messages-mib"].as<std::int64_t>();
  settings.rpcIncompleteMessagesMiB = values["rpc-incomplete-messages-mib"].as<std::int64_t>();
  return settings;
}

void DaemonCommandLine::printUsage(std::ostream& out, const std::string& program) const {
  out << "Usage " << program << " [options]\n\n"
      << "Options:\n"
      << mAll << "\n\n";
}

std::int32_t parseLogLevelOption(std::string text) {
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();

  std::size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  const bool numeric =
      text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
  if (numeric) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == 0 && value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(value);
    }
  }
  return static_cast<std::int32_t>(Logging::ParseLogLevel(text));
}

}  // namespace Calverin
