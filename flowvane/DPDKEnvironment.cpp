#include <Calverin/DPDKEnvironment.h>

#include <Calverin/HostFacts.h>
#include <Calverin/Logging/LogHelper.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <rte_eal.h>
#include <rte_debug.h>
#include <rte_errno.h>
#include <rte_lcore.h>
#include <rte_mempool.h>

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace Calverin {
namespace {

template <typename T>
void ReadNumber(const char* variable, const boost::property_tree::ptree* element, const char* key, T& value) {
  if (const char* text = std::getenv(variable)) {
    if (*text) value = static_cast<T>(std::stoull(text));
    return;
  }
  if (!element) return;
  if (auto text = element->get_optional<std::string>(key)) value = static_cast<T>(std::stoull(*text));
}

std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> parts;
  boost::split(parts, text, boost::is_any_of(" \t\n"), boost::token_compress_on);
  std::vector<std::string> result;
  for (auto& part : parts) {
    if (!part.empty()) result.push_back(part);
  }
  return result;
}

void SleepOneSecond() {
  timespec left{1, 0};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

}  // namespace

DPDKSettings ReadDPDKSettings(const std::string& configFile) {
  DPDKSettings settings;
  boost::property_tree::ptree tree;
  const boost::property_tree::ptree* element = nullptr;
  if (!configFile.empty() && std::ifstream(configFile).good()) {
    try {
      boost::property_tree::read_xml(configFile, tree);
      element = tree.get_child_optional("globalconfig.dpdkconfiguration").get_ptr();
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "DPDK settings: cannot read " << configFile << ": " << e.what();
    }
  }
  if (const char* text = std::getenv("FLOWVANE_EAL_ARGS")) {
    settings.extraEALArguments = SplitArguments(text);
  } else if (element) {
    settings.extraEALArguments = SplitArguments(element->get<std::string>("ealargs", ""));
  }
  ReadNumber("FLOWVANE_DPDK_TX_POOL", element, "txpoolsize", settings.txPoolSize);
  ReadNumber("FLOWVANE_DPDK_RX_POOL", element, "rxpoolsize", settings.rxPoolSize);
  ReadNumber("FLOWVANE_DPDK_STACK_POOL", element, "stackpoolsize", settings.stackPoolSize);
  ReadNumber("FLOWVANE_DPDK_CAPTURE_BUFFER", element, "capturebuffersize", settings.captureBufferSize);
  ReadNumber("FLOWVANE_LINK_SPEED_MBPS", element, "linkspeedmbps", settings.linkSpeedMbps);
  return settings;
}

const DPDKSettings& GetDPDKSettings() {
  static const DPDKSettings settings = [] {
    const char* dir = std::getenv("KQCONFPATH");
    return ReadDPDKSettings(dir ? std::string(dir) + "/flowvane_cfg.xml" : std::string());
  }();
  return settings;
}

std::vector<std::string> BuildEALArguments(const DPDKSettings& settings) {
  std::vector<std::string> arguments{"flowvane", "-l", "0-1"};
  arguments.insert(arguments.end(), settings.extraEALArguments.begin(), settings.extraEALArguments.end());
  return arguments;
}

std::string DPDKErrorText() {
  return std::to_string(rte_errno) + " (" + rte_strerror(rte_errno) + ")";
}

void DPDKFatal(const std::string& text) {
  const std::string message = "DPDK: " + text;
  FV_LOG(ERROR) << message;
  SleepOneSecond();
  rte_exit(1, "%s\n", message.c_str());
}

void InitialiseDPDK() {
  static const bool initialised = [] {
    std::vector<std::string> arguments = BuildEALArguments(GetDPDKSettings());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    // EAL pins the calling thread to its main lcore; the server's threads keep theirs.
    cpu_set_t saved;
    CPU_ZERO(&saved);
    const bool haveAffinity = pthread_getaffinity_np(pthread_self(), sizeof(saved), &saved) == 0;
    const int result = rte_eal_init(static_cast<int>(arguments.size()), argv.data());
    if (haveAffinity) pthread_setaffinity_np(pthread_self(), sizeof(saved), &saved);
    if (result < 0) {
      DPDKFatal("rte_eal_init failed. Result code: " + std::to_string(result) +
                " rte_errno=" + std::to_string(rte_errno) +
                " rte_strerror(rte_errno)=" + rte_strerror(rte_errno));
    }
    return true;
  }();
  (void)initialised;
}

bool RegisterDPDKThread() {
  if (rte_lcore_id() != LCORE_ID_ANY) return false;
  if (rte_thread_register() != 0) {
    FV_LOG(WARNING) << "DPDK: rte_thread_register failed: " << DPDKErrorText()
                    << "; the thread's buffers go through the pools' shared rings";
    return false;
  }
  return true;
}

void UnregisterDPDKThread() {
  unsigned lcore = rte_lcore_id();
  if (lcore == LCORE_ID_ANY) return;
  rte_mempool_walk(
      [](rte_mempool* pool, void* argument) {
        rte_mempool_cache* cache = rte_mempool_default_cache(pool, *static_cast<unsigned*>(argument));
        if (cache) rte_mempool_cache_flush(cache, pool);
      },
      &lcore);
  rte_thread_unregister();
}

std::mutex& GetDPDKControlMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string GetDPDKDeviceName(const std::string& interfaceName) {
  const std::string pci = GetPCIAddress(interfaceName);
  return pci.empty() ? interfaceName : pci;
}

}  // namespace Calverin
