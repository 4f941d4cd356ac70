/*
 * Reads the DPDK settings from environment variables or from the dpdkconfiguration element of
 * flowvane_cfg.xml, starts the DPDK EAL once per process with them, and offers helpers around it.
 * These cover fatal error reporting with advice, lcore registration for other threads, listing
 * port names, a shared control mutex and mapping interface names to PCI devices. GetDPDKSettings
 * and InitialiseDPDK each do their work once through function-local statics, so EAL starts with
 * the settings that were read first. A reporter set with SetDPDKStopReporter is called by
 * DPDKFatal before the process exits.
 */
#include <Calverin/DPDKEnvironment.h>

#include <Calverin/HostFacts.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/PortConfigFile.h>
#include <Calverin/WellFormedXML.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <rte_eal.h>
#include <rte_ethdev.h>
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

// A set environment variable always wins over the XML, even when it is empty:
// FLOWVANE_DPDK_TX_POOL="" keeps the default and the XML key is not consulted. std::stoull throws
// on text that is not a number.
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
  // token_compress_on still yields empty tokens when the text starts or ends with a blank, hence
  // the filter below: " -m 512 " gives "-m" and "512".
  boost::split(parts, text, boost::is_any_of(" \t\n"), boost::token_compress_on);
  std::vector<std::string> result;
  for (auto& part : parts) {
    if (!part.empty()) result.push_back(part);
  }
  return result;
}

// Null means no reporter, and DPDKFatal then just exits.
void (*gStopReporter)(const std::string&) = nullptr;

std::string Joined(const std::vector<std::string>& words, const char* separator) {
  std::string text;
  // The separator goes only between words, never in front of the first.
  for (const auto& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// The DPDK interfaces that port_cfg.xml asks for, each with its device where that differs.
std::string RequestedDPDKInterfaces() {
  std::vector<std::string> names;
  try {
    for (const auto& descriptor : GetInterfaceDescriptors()) {
      // Names starting with "virtual" are not DPDK devices and are left out.
      if (descriptor.name.compare(0, 7, "virtual") == 0) continue;
      const std::string device = GetDPDKDeviceName(descriptor.name);
      names.push_back(descriptor.name + (device == descriptor.name ? "" : " (PCI device " + device + ")"));
    }
  } catch (const std::exception& e) {
    // Errors become part of the text rather than propagating, because this text is built while a
    // failure is already being reported.
    return std::string("(port_cfg.xml cannot be read: ") + e.what() + ")";
  }
  return names.empty() ? "none" : Joined(names, ", ");
}

void SleepOneSecond() {
  timespec left{1, 0};
  // If a signal interrupts the sleep, it resumes with the time that was left.
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

}  // namespace

DPDKSettings ReadDPDKSettings(const std::string& configFile) {
  DPDKSettings settings;
  boost::property_tree::ptree tree;
  const boost::property_tree::ptree* element = nullptr;
  // A missing or unreadable file leaves the defaults in place, but the environment variables below
  // still apply. A parse error is only logged.
  if (!configFile.empty() && std::ifstream(configFile).good()) {
    try {
      CheckWellFormedXML(configFile);
      boost::property_tree::read_xml(configFile, tree);
      element = tree.get_child_optional("globalconfig.dpdkconfiguration").get_ptr();
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "DPDK settings: cannot read " << configFile << ": " << e.what();
    }
  }
  // FLOWVANE_EAL_ARGS replaces <ealargs> completely, even when the variable is empty.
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
  // The settings are read once; later changes to the environment are not seen.
  static const DPDKSettings settings = [] {
    const char* dir = std::getenv("KQCONFPATH");
    return ReadDPDKSettings(dir ? std::string(dir) + "/flowvane_cfg.xml" : std::string());
  }();
  return settings;
}

std::vector<std::string> BuildEALArguments(const DPDKSettings& settings) {
  // The fixed prefix puts EAL on lcores 0 and 1; configured extras are appended after it.
  std::vector<std::string> arguments{"flowvane", "-l", "0-1"};
  arguments.insert(arguments.end(), settings.extraEALArguments.begin(), settings.extraEALArguments.end());
  return arguments;
}

std::string DPDKErrorText() {
  return std::to_string(rte_errno) + " (" + rte_strerror(rte_errno) + ")";
}

// Does not return: rte_exit ends the process after the log, a one-second pause and the reporter.
void DPDKFatal(const std::string& text, const std::vector<std::string>& advice) {
  const std::string message = "DPDK: " + text;
  FV_LOG(ERROR) << message;
  for (const auto& line : advice) FV_LOG(ERROR) << "DPDK: " << line;
  SleepOneSecond();
  if (gStopReporter) gStopReporter(message);
  rte_exit(1, "%s\n", message.c_str());
}

void SetDPDKStopReporter(void (*reporter)(const std::string& reason)) { gStopReporter = reporter; }

std::string DPDKPortNames() {
  std::vector<std::string> names;
  uint16_t port = 0;
  RTE_ETH_FOREACH_DEV(port) {
    char name[RTE_ETH_NAME_MAX_LEN] = "";
    if (rte_eth_dev_get_name_by_port(port, name) == 0) names.push_back(name);
  }
  return names.empty() ? "none" : Joined(names, ", ");
}

std::vector<std::string> EALStartAdvice(const std::vector<std::string>& arguments) {
  // More arguments than the fixed prefix of three means <ealargs> added some, when
  // FLOWVANE_EAL_ARGS is unset.
  const char* source = std::getenv("FLOWVANE_EAL_ARGS")    ? "here FLOWVANE_EAL_ARGS"
                       : arguments.size() > BuildEALArguments({}).size() ? "here <ealargs>"
                                                                          : "neither adds any now";
  return {
      "EAL was started for the interfaces " + RequestedDPDKInterfaces() + " of port_cfg.xml, with the arguments \"" +
          Joined(arguments, " ") + "\"",
      std::string("EAL's arguments after \"flowvane -l 0-1\" come from FLOWVANE_EAL_ARGS, else from <ealargs> in "
                  "<dpdkconfiguration> of flowvane_cfg.xml (") +
          source + ")",
      "Without hugepages EAL needs \"--no-huge -m 512\" there; an interface named net_* needs its device too, "
      "for example \"--vdev=net_af_packet0,iface=veth0\"",
  };
}

void InitialiseDPDK() {
  // The static runs the lambda once, even when several threads call at the same time.
  static const bool initialised = [] {
    std::vector<std::string> arguments = BuildEALArguments(GetDPDKSettings());
    std::vector<char*> argv;
    // argv points into the strings in arguments, which stay alive until rte_eal_init returns.
    for (auto& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    // EAL pins the calling thread to its main lcore; the server's threads keep theirs.
    cpu_set_t saved;
    CPU_ZERO(&saved);
    // The affinity is saved only if it can be read, and is restored only in that case.
    const bool haveAffinity = pthread_getaffinity_np(pthread_self(), sizeof(saved), &saved) == 0;
    const int result = rte_eal_init(static_cast<int>(arguments.size()), argv.data());
    if (haveAffinity) pthread_setaffinity_np(pthread_self(), sizeof(saved), &saved);
    if (result < 0) {
      DPDKFatal("rte_eal_init failed. Result code: " + std::to_string(result) +
                    " rte_errno=" + std::to_string(rte_errno) + " rte_strerror(rte_errno)=" + rte_strerror(rte_errno),
                EALStartAdvice(arguments));
    }
    return true;
  }();
  (void)initialised;
}

bool RegisterDPDKThread() {
  // A thread that already has an lcore id returns false, as does a failed registration. true means
  // this call registered the thread.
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
  // Flushes this lcore's cache in every mempool before unregistering, so buffers cached for this
  // lcore go back to their pools.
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
  // Falls back to the interface name when no PCI address is known.
  return pci.empty() ? interfaceName : pci;
}

}  // namespace Calverin
