/*
 * Exercises the daemon's command-line and configuration-file parsing, the log-level option parser,
 * the version banners and the stdout log line layout. Each DaemonCommandLine case goes through
 * parse(), which puts a program name in front, builds an argv of pointers into the argument
 * strings and collects whatever the parser writes to its error stream. Configuration files are
 * temporary files that are removed when their TempFile is destroyed, so every parse that reads one
 * must run while that object is alive. Parse failures surface as boost::program_options
 * exceptions, which the tests match by type or by exact message.
 */
#include <Calverin/BuildInfo.h>
#include <Calverin/DaemonCommandLine.h>
#include <Calverin/Logging/FlushFunctionStdOut.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Calverin;
namespace po = boost::program_options;

namespace {

// A configuration file that disappears with the test.
class TempFile {
 public:
  // mkstemp replaces the trailing XXXXXX in place and creates the file, so the name must be a
  // writable array and not a string literal. The descriptor is closed at once and the text is
  // written through an ofstream, which truncates the still-empty file. If mkstemp fails, the
  // constructor throws before mPath is set, and no destructor runs.
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/gatherhub-conf-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    mPath = name;
    std::ofstream(mPath) << text;
  }
  // Deletes the file when the object leaves scope; a failed remove is ignored.
  ~TempFile() { std::remove(mPath.c_str()); }
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};

// args is taken by value so the program name can be inserted in front without changing the
// caller's list. argv holds pointers into the strings in args, so args must not change until the
// parse returns. Error text is copied out only when the caller passes a target; exceptions from
// the parser pass straight through.
DaemonSettings parse(std::vector<std::string> args, std::string* errors = nullptr) {
  args.insert(args.begin(), "gatherhub");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream err;
  const auto settings = DaemonCommandLine().parse(static_cast<int>(argv.size()), argv.data(), err);
  if (errors) *errors = err.str();
  return settings;
}

}  // namespace

// The five names map to 0 through 4 and bare integers pass through as numbers. A single stray
// double quote at either end is tolerated, and the whole int32 range is accepted. The minimum is
// written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
TEST(ParseLogLevelOption, AcceptedForms) {
  const struct {
    const char* text;
    std::int32_t threshold;
  } cases[] = {
      {"TRACE", 0}, {"INFO", 1},      {"WARNING", 2},  {"ERROR", 3},          {"CRITICAL", 4},
      {"2", 2},     {"\"2\"", 2},     {"\"WARNING\"", 2}, {"99", 99},         {"-5", -5},
      {"+3", 3},    {"2\"", 2},       {"\"INFO", 1},   {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLogLevelOption(c.text), c.threshold) << c.text;
}

// Lowercase names, empty or quote-only text, surrounding spaces, trailing garbage, a lone sign and
// 2147483648 (one past the int32 maximum) are all refused. rfind with position 0 checks that the
// message starts with the prefix.
TEST(ParseLogLevelOption, RefusedForms) {
  for (const char* text : {"warning", "", "\"\"", "2x", " 2", "+", "-", "2147483648", "INFO ", "\"\"2\"\""}) {
    try {
      parseLogLevelOption(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("invalid enumerator: ", 0), 0u) << e.what();
    }
  }
}

// With only a configuration file given, every flag is false and the log level defaults to ERROR.
// The second parse shows that the short and long spellings set the same fields and that -l
// replaces the default.
TEST(DaemonCommandLine, DefaultsAndFlags) {
  TempFile empty("");
  const auto plain = parse({"-c", empty.path()});
  EXPECT_FALSE(plain.help || plain.version || plain.shortVersion || plain.toStdout);
  EXPECT_EQ(plain.logLevel, "ERROR");

  const auto flags = parse({"-h", "-v", "-s", "--stdout", "-l", "INFO", "--configfile", empty.path()});
  EXPECT_TRUE(flags.help && flags.version && flags.shortVersion && flags.toStdout);
  EXPECT_EQ(flags.logLevel, "INFO");
  EXPECT_EQ(flags.configFile, empty.path());
}

// The file's loglevel before any section header wins, giving INFO, and the one under [section]
// does not replace it. An unlisted key such as something is accepted without error, and --loglevel
// on the command line overrides the file.
TEST(DaemonCommandLine, ConfigurationFileSetsTheLogLevelUnlessTheCommandLineDoes) {
  TempFile file("# comment\nloglevel = INFO\nsomething = else\n[section]\nloglevel = TRACE\n");
  EXPECT_EQ(parse({"-c", file.path()}).logLevel, "INFO");
  EXPECT_EQ(parse({"-c", file.path(), "--loglevel", "CRITICAL"}).logLevel, "CRITICAL");
}

// The four device and RPC bounds have defaults and take their values from the file. The command
// line rejects them with unknown_option, and the usage text never shows them, so they are
// file-only. A non-numeric value in the file raises po::error.
TEST(DaemonCommandLine, DeviceServerBoundsComeFromTheFileOnly) {
  TempFile empty("");
  const auto defaults = parse({"-c", empty.path()});
  EXPECT_EQ(defaults.deviceIdleTimeoutSeconds, 60);
  EXPECT_EQ(defaults.maxDeviceConnections, 10000);
  EXPECT_EQ(defaults.deviceIncompleteMessagesMiB, 256);
  EXPECT_EQ(defaults.rpcIncompleteMessagesMiB, 256);
  TempFile file(
      "device-idle-timeout = 45\ndevice-max-connections = 7\ndevice-incomplete-messages-mib = 32\n"
      "rpc-incomplete-messages-mib = 512\n");
  const auto set = parse({"-c", file.path()});
  EXPECT_EQ(set.deviceIdleTimeoutSeconds, 45);
  EXPECT_EQ(set.maxDeviceConnections, 7);
  EXPECT_EQ(set.deviceIncompleteMessagesMiB, 32);
  EXPECT_EQ(set.rpcIncompleteMessagesMiB, 512);
  EXPECT_THROW(parse({"-c", empty.path(), "--device-idle-timeout", "45"}), po::unknown_option);
  TempFile bad("device-idle-timeout = soon\n");
  EXPECT_THROW(parse({"-c", bad.path()}), po::error);
  std::ostringstream usage;
  DaemonCommandLine().printUsage(usage, "gatherhub");
  EXPECT_EQ(usage.str().find("device-"), std::string::npos);
}

// A missing configuration file does not stop parsing. The command-line options still apply and
// configFile keeps the given path. The error stream receives text that starts with ERROR:, names
// the path and ends with a newline.
TEST(DaemonCommandLine, UnreadableFileIsReportedAndSkipped) {
  std::string errors;
  const auto settings = parse({"-c", "/nonexistent/gatherhub.conf", "-l", "WARNING"}, &errors);
  EXPECT_EQ(settings.logLevel, "WARNING");
  EXPECT_EQ(settings.configFile, "/nonexistent/gatherhub.conf");
  EXPECT_EQ(errors.rfind("ERROR: ", 0), 0u);
  EXPECT_NE(errors.find("/nonexistent/gatherhub.conf"), std::string::npos);
  EXPECT_EQ(errors.back(), '\n');
}

// An unknown option raises unknown_option. A -c without a value, a stray positional argument and a
// file line without = each raise the broader po::error.
TEST(DaemonCommandLine, BadCommandLinesThrow) {
  TempFile empty("");
  EXPECT_THROW(parse({"--bogus", "-c", empty.path()}), po::unknown_option);
  EXPECT_THROW(parse({"-c"}), po::error);
  EXPECT_THROW(parse({"-c", empty.path(), "extra"}), po::error);
  TempFile malformed("this line has no equals sign\n");
  EXPECT_THROW(parse({"-c", malformed.path()}), po::error);
}

// A refused line of the file is named by file and line after the library's own message.
TEST(DaemonCommandLine, RefusedFileLinesAreLocated) {
  const struct {
    const char* text;
    const char* message;
    const char* where;
  } cases[] = {
      {"# settings\nloglevel = INFO\nthis line has no equals sign\n",
       "the options configuration file contains an invalid line 'this line has no equals sign'", "line 3"},
      {"loglevel = INFO\n\ndevice-idle-timeout = soon\n", "the argument ('soon') for option 'device-idle-timeout' is invalid",
       "line 3"},
      {"[hub]\nname = x\n[broken\n", "the options configuration file contains an invalid line '[broken'", "line 3"},
      {"loglevel = INFO\n# again\nloglevel = TRACE\n", "option 'loglevel' cannot be specified more than once",
       "line 3"},
  };
  // Every case fails on its third line, and a second loglevel is refused as a repeat, even with a
  // comment line between the two. The expected text is the library's message followed by " (path,
  // line N)".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempFile file(c.text);
    try {
      parse({"-c", file.path()});
      ADD_FAILURE() << "accepted";
    } catch (const po::error& e) {
      EXPECT_EQ(std::string(e.what()), std::string(c.message) + " (" + file.path() + ", " + c.where + ")");
    }
  }
}

// The usage text opens with a fixed header built from the given program path. It includes the
// help, config file (with its default path) and log level entries, lists --configfile before
// --loglevel, and ends with a blank line.
TEST(DaemonCommandLine, UsageListsBothGroups) {
  std::ostringstream out;
  DaemonCommandLine().printUsage(out, "/usr/sbin/gatherhub");
  const std::string usage = out.str();
  EXPECT_EQ(usage.rfind("Usage /usr/sbin/gatherhub [options]\n\nOptions:\n", 0), 0u);
  for (const char* part : {"--help", "produce help message", "--configfile", "/etc/opt/Flowvane/gatherhub.conf",
                           "--loglevel", "Loglevel [ TRACE, INFO, WARNING, ERROR,"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
  EXPECT_LT(usage.find("--configfile"), usage.find("--loglevel"));
  EXPECT_EQ(usage.substr(usage.size() - 2), "\n\n");
}

// The long banner starts with a fixed title, the version and "(Branch: ", has a Build field and a
// "Built on" line after the closing parenthesis, and ends in a newline. The short banner puts the
// version on its own first line, has exactly four newlines and no trailing one. The heartbeat
// protocol version is pinned to a fixed value.
TEST(BuildInfo, Banners) {
  const std::string version = versionString();
  EXPECT_FALSE(version.empty());
  const std::string longBanner = versionBanner(false);
  EXPECT_EQ(longBanner.rfind("Flowvane Gather Hub " + version + " (Branch: ", 0), 0u);
  EXPECT_NE(longBanner.find(" Build: "), std::string::npos);
  EXPECT_NE(longBanner.find(")\nBuilt on "), std::string::npos);
  EXPECT_EQ(longBanner.back(), '\n');

  const std::string shortBanner = versionBanner(true);
  EXPECT_EQ(shortBanner.rfind(version + "\n", 0), 0u);
  EXPECT_EQ(std::count(shortBanner.begin(), shortBanner.end(), '\n'), 4);
  EXPECT_NE(shortBanner.back(), '\n');
  EXPECT_NE(shortBanner.find("\nBuild: "), std::string::npos);
  EXPECT_EQ(heartbeatProtocolVersion(), 20210706);
}

// TZ is set to UTC before tzset so the fixed epoch second gives the same text on any host. The
// layout is day/month/year, two spaces, the time, a tab, the level name, a colon and the message.
// A level value outside the known ones prints as UNKNOWN.
TEST(FlushFunctionStdOut, LineLayout) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 6 September 2021, 13:05:07 UTC
  const std::string line = Logging::FlushFunctionStdOut::Format({Logging::CRITICAL, "Booting"}, 1630933507);
  EXPECT_EQ(line, "06/09/2021  13:05:07\tCRITICAL: Booting\n");
  EXPECT_EQ(Logging::FlushFunctionStdOut::Format({static_cast<Logging::LogLevel>(7), "x"}, 1630933507),
            "06/09/2021  13:05:07\tUNKNOWN: x\n");
}
