// The port server's entry point: command line, log sink, banner, configuration and the
// root server, which serves RPC until SIGTERM or SIGINT.
#include <Calverin/CPUConfig.h>
#include <Calverin/DPDKEnvironment.h>
#include <Calverin/FlowvaneConfigFile.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/HeapSettings.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/PortConfigFile.h>
#include <Calverin/Preferences.h>
#include <Calverin/WellFormedXML.h>

#include <boost/asio/signal_set.hpp>
#include <boost/program_options.hpp>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

using namespace Calverin;
namespace po = boost::program_options;

namespace {

const char* const kVersion = FLOWVANE_VERSION;
const char* const kSupportAddress = "https://flowvane.invalid/support";

void print_version(std::uint64_t level) {
  if (level >= 1) std::cout << kVersion;
  if (level >= 2) std::cout << "\n" << FLOWVANE_REVISION;
  if (level >= 3) std::cout << "\n" << __DATE__ << " " << __TIME__;
  if (level >= 4) std::cout << "\nBuild: " << FLOWVANE_BUILD_NUMBER << "\n" << FLOWVANE_BRANCH;
  std::cout << std::flush;
}

void print_usage(const std::string& program, const po::options_description& options) {
  std::cout << "Usage " << program << " [options]\n\n"
            << "Options:\n"
            << options << "\n\n"
            << "For bug reporting or support, please contact " << kSupportAddress << "\n"
            << std::flush;
}

void parse_args(int argc, char** argv) {
  // "-v", "-vv", ... come before option parsing, wherever they stand.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, 2, "-v") == 0) {
      print_version(arg.size() - 1);
      std::exit(0);
    }
  }
  po::options_description options;
  options.add_options()("help,h", "Produce this help message")(
      "version,v", "Show the version of the Flowvane.  If -v is used, add more to get more verbose")(
      "stdout", "Print log messages to the standard output");
  po::variables_map values;
  try {
    po::store(po::parse_command_line(argc, argv, options), values);
    po::notify(values);
  } catch (const po::error& e) {
    std::cerr << "Invalid command line: " << e.what() << "\n";
    print_usage(argv[0], options);
    std::exit(1);
  }
  if (values.count("help")) {
    print_usage(argv[0], options);
    std::exit(0);
  }
  if (values.count("version")) {
    print_version(1);
    std::exit(0);
  }
  if (values.count("stdout")) FlowvaneServer::log_to_stdout = true;
}

// Handles SIGTERM and SIGINT on the RPC thread, each once: a second one of the same kind
// finds the default action again and ends the process at once.
class TerminationSignals {
 public:
  TerminationSignals(FlowvaneServer& server) : mServer(server), mSignals(server.getIOContext(), SIGTERM, SIGINT) {
    wait();
  }

 private:
  void wait() {
    mSignals.async_wait([this](const boost::system::error_code& error, int signal) {
      if (error) return;
      handle_termination_signal(signal);
    });
  }

  void handle_termination_signal(int signal) {
    FV_LOG(CRITICAL) << "Received signal: \"" << strsignal(signal) << "\". Exiting Flowvane.";
    boost::system::error_code ignored;
    mSignals.remove(signal, ignored);
    wait();
    mServer.shutdown();
  }

  FlowvaneServer& mServer;
  boost::asio::signal_set mSignals;
};

int run(FlowvaneServer& server) {
  FlowvaneConfigFile configFile("flowvane_cfg.xml");
  configFile.Process();
  // The preferences are read when the packet engine first asks for them; a file that is not
  // well-formed stops the start here rather than turning into a warning then.
  CheckWellFormedXML(Preferences("preferences.xml").GetFilePath());
  CPUConfig plan = configFile.GetCPUConfig();
  if (plan.nodes.empty()) {
    FV_LOG(CRITICAL) << "Using auto-generated CPU config";
    plan = CPUConfig::GenerateConfig(GetInterfaceDescriptors());
  } else {
    FV_LOG(CRITICAL) << "Using CPU config from config file (" << "flowvane_cfg.xml" << ")";
  }
  std::ostringstream printed;
  plan.print(printed);
  FV_LOG(CRITICAL) << printed.str();
  Logging::Logger::Instance().setTreshold(Logging::ParseLogLevel(configFile.GetLogLevel()));
  server.startup(plan);
  std::cout << "Flowvane stopped." << std::endl;
  return 0;
}

// The stop lines of a failed start (and of a DPDK failure, which ends the process itself).
void report_stop(const std::string& reason) {
  FV_LOG(CRITICAL) << "Stopped Flowvane due to: " << reason;
  std::cout << "Flowvane stopped unexpectedly: " << reason << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedHeapForReuse();
  parse_args(argc, argv);
  Logging::Logger::Instance().setTreshold(Logging::INFO);
  Logging::Logger::Instance().setFlushFunction(&FlowvaneServer::write_log);
  std::cout << "Starting Flowvane " << kVersion << std::endl;
  FV_LOG(CRITICAL) << "Starting Flowvane " << kVersion;

  SetDPDKStopReporter(&report_stop);

  // Start-up failures end with status 1, after the same messages as ever.
  try {
    static FlowvaneServer server;
    TerminationSignals signals(server);
    return run(server);
  } catch (const std::exception& e) {
    report_stop(e.what());
    return 1;
  } catch (...) {
    FV_LOG(CRITICAL) << "Unknown error happened!";
    std::cout << "Flowvane stopped unexpectedly: unknown reason" << std::endl;
    return 1;
  }
}
