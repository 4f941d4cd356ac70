#include <Calverin/HostFacts.h>
#include <Calverin/Logging/LogHelper.h>

#include <boost/optional.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace Calverin {

const char* const kSeriesToolVariable = "FLOWVANE_SERIES_TOOL";
const char* const kDefaultSeriesTool = "/opt/Flowvane/sbin/flowvane-get-series";

namespace {

std::mutex gHostMutex;
std::string gHostRoot;
boost::optional<std::uint32_t> gNumaNodes;

std::string HostPath(const std::string& absolute) { return GetHostRoot() + absolute; }

// The whole file, or nothing when it cannot be read (as `cat` prints nothing then).
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Single-quotes a word for the shell, so that no character in it has a meaning there.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string TrimSeries(const std::string& text) {
  const char* const blanks = " \t\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool IsExecutableFile(const std::string& path) {
  std::error_code error;
  return access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path, error);
}

// Whether the shell would find the program: a path names it, a bare name is looked for in PATH.
bool IsRunnable(const std::string& program) {
  if (program.find('/') != std::string::npos) return IsExecutableFile(program);
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (IsExecutableFile((folder.empty() ? "." : folder) + "/" + program)) return true;
  }
  return false;
}

std::uint32_t LeadingUnsigned(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

void SetHostRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(gHostMutex);
  gHostRoot = root;
  gNumaNodes.reset();
}

std::string GetHostRoot() {
  std::lock_guard<std::mutex> lock(gHostMutex);
  return gHostRoot;
}

std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    FV_LOG(WARNING) << "Cannot read '" << path << "'";
    return std::string();
  }
  std::string line;
  std::getline(in, line);
  return line;
}

std::string ExecuteShellCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("popen failed for cmd: " + command);
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  return output;
}

std::string GetMachineId() { return readFirstLine(HostPath("/etc/machine-id")); }

std::string GetCapturePath() {
  const char* path = std::getenv("KQDATACAPTUREPATH");
  return path ? std::string(path) : std::string();
}

std::string GetFlowvaneSeries() {
  try {
    const char* configured = std::getenv(kSeriesToolVariable);
    const std::string tool = (configured && *configured) ? configured : kDefaultSeriesTool;
    // Through the shell a missing tool would only print the shell's complaint on standard error.
    if (!IsRunnable(tool)) {
      FV_LOG(WARNING) << "flowvane-get-series returned bogus data. It was not run: " << tool
                      << " is not an executable program (" << kSeriesToolVariable
                      << " names another); the series is UNKNOWN.";
      return "UNKNOWN";
    }
    // The path is quoted: whatever the environment holds, it names one program.
    const std::string command = ShellQuote(tool) + " --script";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
      FV_LOG(WARNING) << "Cannot run 'flowvane-get-series --script'.";
      return "UNKNOWN";
    }
    std::string output;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
    pipe.reset();
    const std::string series = TrimSeries(output);
    if (series.empty()) {
      FV_LOG(WARNING) << "flowvane-get-series returned bogus data.";
      return "UNKNOWN";
    }
    return series;
  } catch (const std::exception&) {
    return "UNKNOWN";
  }
}

std::string GetServiceUUID() {
  const char* dir = std::getenv("KQCONFPATH");
  if (!dir) {
    FV_LOG(ERROR) << "The environment variable 'KQCONFPATH' is not defined. Service UUID will be an empty string!";
    return std::string();
  }
  return readFirstLine(std::string(dir) + "/server.uuid");
}

std::string GetPCIAddress(const std::string& interfaceName) {
  int bus = 0, slot = 0, function = 0;
  if (std::sscanf(interfaceName.c_str(), "enp%ds%df%d", &bus, &slot, &function) < 2) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "0000:%02x:%02x.%x", static_cast<unsigned>(bus), static_cast<unsigned>(slot),
                static_cast<unsigned>(function));
  return text;
}

// Read from the file itself rather than through `cat` in a shell: the interface name
// comes from port_cfg.xml and never reaches a command line.
std::string GetInterfaceNumaNodeText(const std::string& interfaceName) {
  std::string text = ReadWholeFile(HostPath("/sys/bus/pci/devices/" + GetPCIAddress(interfaceName) + "/numa_node"));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Counts the entries node<digits> of /sys/bus/node/devices, read directly (same result as
// listing them through the shell).
std::uint32_t GetNumberOfNumaNodes() {
  std::lock_guard<std::mutex> lock(gHostMutex);
  if (!gNumaNodes) {
    static const std::regex kNodeName("node[0-9]+");
    std::uint32_t count = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(gHostRoot + "/sys/bus/node/devices", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (std::regex_match(it->path().filename().string(), kNodeName)) ++count;
    }
    gNumaNodes = count;
  }
  return *gNumaNodes;
}

// The thread-sibling lists of the node's CPUs, read directly: sorted by their first
// number, repeats dropped, each cut before its first comma.
std::vector<std::uint32_t> GetCoreList(std::uint32_t node) {
  const std::string dir = HostPath("/sys/bus/node/devices/node" + std::to_string(node));
  std::vector<std::string> lines;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, 3, "cpu") != 0) continue;
    std::istringstream text(ReadWholeFile(it->path().string() + "/topology/thread_siblings_list"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    const long na = std::strtol(a.c_str(), nullptr, 10), nb = std::strtol(b.c_str(), nullptr, 10);
    return na != nb ? na < nb : a < b;
  });
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::vector<std::uint32_t> cores;
  for (const auto& line : lines) {
    std::istringstream words(line.substr(0, line.find(',')));
    for (std::string word; words >> word;) cores.push_back(LeadingUnsigned(word));
  }
  return cores;
}

}  // namespace Calverin
