/*
 * Reads flowvane_cfg.xml from the configuration folder: the log level, whether low-level capture
 * is on, and a CPU plan for each cpuconfiguration element. Each plan is built in two passes over
 * its own fresh CoreAllocator. First, explicit core lists claim their cores exclusively, while a
 * "#n" list reserves n placeholders. Then the placeholders are filled with free cores of their
 * node. Process must run before the getters; GetDebugCaptureEnabled does this on a new object each
 * time it is called.
 */
#include <Calverin/FlowvaneConfigFile.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogLevel.h>
#include <Calverin/WellFormedXML.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <stdexcept>

namespace Calverin {

namespace {

using boost::property_tree::ptree;

CPUConfig ReadCPUConfiguration(const ptree& element) {
  CPUConfig plan;  // with a fresh allocator: every plan is measured against all cores
  CoreAllocator& allocator = plan.allocator;
  // The mastercore defaults to 1, and a value of 0 leaves it unclaimed.
  plan.mastercore = static_cast<std::int32_t>(element.get<std::uint32_t>("<xmlattr>.mastercore", 1));
  if (plan.mastercore > 0) allocator.claimCore(static_cast<std::uint32_t>(plan.mastercore), "the mastercore");

  for (const auto& child : element) {
    if (child.first != "node") continue;
    NodeLocalCPUConfig node;
    // The id, stackcores, name, rxcores and txcores attributes are required; get without a default
    // throws when one is missing.
    node.node = child.second.get<std::uint32_t>("<xmlattr>.id");
    node.stackcores = FlowvaneConfigFile::ParseCoreList(allocator, child.second.get<std::string>("<xmlattr>.stackcores"),
                                                        "the stackcores of node " + std::to_string(node.node));
    for (const auto& grandchild : child.second) {
      if (grandchild.first != "port") continue;
      PortLocalCPUConfig port;
      port.name = grandchild.second.get<std::string>("<xmlattr>.name");
      port.node = node.node;
      port.rxcores = FlowvaneConfigFile::ParseCoreList(allocator, grandchild.second.get<std::string>("<xmlattr>.rxcores"),
                                                       "the rxcores of port " + port.name);
      port.txcores = FlowvaneConfigFile::ParseCoreList(allocator, grandchild.second.get<std::string>("<xmlattr>.txcores"),
                                                       "the txcores of port " + port.name);
      node.ports.push_back(std::move(port));
    }
    plan.nodes.push_back(std::move(node));
  }

  // Placeholders are resolved only now, so that every explicitly listed core is already
  // reserved and cannot be handed out twice.
  for (auto& node : plan.nodes) {
    for (auto& port : node.ports) {
      // The order of filling is Tx then Rx for each port, then the node's stack cores. If node 0's
      // free cores are 2 and 3 in list order, a port with "#1" Tx and "#1" Rx gets Tx 2 and Rx 3.
      for (auto& core : port.txcores) {
        if (core != FlowvaneConfigFile::kPlaceholder) continue;
        core = static_cast<std::int32_t>(allocator.allocateExclusiveCore(port.node));
        FV_LOG(INFO) << port.name << ": assigning Tx core " << core;
      }
      for (auto& core : port.rxcores) {
        if (core != FlowvaneConfigFile::kPlaceholder) continue;
        core = static_cast<std::int32_t>(allocator.allocateExclusiveCore(port.node));
        FV_LOG(INFO) << port.name << ": assigning Rx core " << core;
      }
    }
    for (auto& core : node.stackcores) {
      if (core != FlowvaneConfigFile::kPlaceholder) continue;
      core = static_cast<std::int32_t>(allocator.allocateExclusiveCore(node.node));
      FV_LOG(INFO) << "Numa Node " << node.node << ": assigning Stack core " << core;
    }
  }
  return plan;
}

// Refuses an unknown level with ParseLogLevel's error and the names it takes.
void CheckLogLevel(const std::string& text) {
  try {
    Logging::ParseLogLevel(text);
  } catch (const std::logic_error& e) {
    std::string names;
    for (auto level = Logging::TRACE; level <= Logging::CRITICAL; level = Logging::LogLevel(level + 1))
      names += std::string(names.empty() ? "" : ", ") + Logging::ToString(level);
    throw std::logic_error(std::string(e.what()) + " (the loglevel in flowvane_cfg.xml is one of " + names +
                           ", in capitals and without blanks around it)");
  }
}

}  // namespace

FlowvaneConfigFile::FlowvaneConfigFile(const std::string& fileName)
    : ConfigFile(fileName), mLogLevel(Logging::ToString(Logging::ERROR)) {}

void FlowvaneConfigFile::Process() {
  ptree tree;
  CheckWellFormedXML(mFilePath);
  boost::property_tree::read_xml(mFilePath, tree);
  // Without a loglevel element, the current value is kept.
  if (auto level = tree.get_optional<std::string>("globalconfig.loggingconfiguration.loglevel")) mLogLevel = *level;
  mLowLevelCapture = tree.get<std::string>("globalconfig.debugconfiguration.lowlevelcapture", "no") == "yes";
  // The check runs after reading, so a bad level from the file throws before any CPU plan is read.
  CheckLogLevel(mLogLevel);

  // Every cpuconfiguration element is read and checked; the last one is the plan.
  for (const auto& child : tree.get_child("globalconfig")) {
    // Each element gets its own allocator, so earlier plans do not reserve cores for later ones.
    if (child.first == "cpuconfiguration") mCPUConfig = ReadCPUConfiguration(child.second);
  }
}

std::vector<std::int32_t> FlowvaneConfigFile::ParseCoreList(CoreAllocator& allocator, const std::string& text,
                                                            const std::string& claimant) {
  // An empty text takes the explicit path and gives an empty list, because getline yields no item.
  if (text.empty() || text[0] != '#') return ParseExplicitCoreList(allocator, text, claimant);
  // "#2" gives two placeholders, and stoi throws on "#x". The limit is the number of usable cores
  // on all nodes; a node without enough free cores fails later in allocateExclusiveCore.
  const int count = std::stoi(text.substr(1));
  if (count < 0) throw std::runtime_error("Invalid core count in core list: " + text);
  if (static_cast<std::size_t>(count) > allocator.getCores().size())
    throw std::runtime_error("Invalid core count in core list: " + text + " (the host has " +
                             std::to_string(allocator.getCores().size()) + " usable cores)");
  return std::vector<std::int32_t>(static_cast<std::size_t>(count), kPlaceholder);
}

std::vector<std::int32_t> FlowvaneConfigFile::ParseExplicitCoreList(CoreAllocator& allocator, const std::string& text,
                                                                    const std::string& claimant) {
  std::vector<std::int32_t> cores;
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    // "3,5" claims 3 and then 5. "3,3" throws on the second claim, and an empty item as in "3,,5"
    // makes stoi throw.
    const int core = std::stoi(item);
    cores.push_back(core);
    allocator.claimCore(static_cast<std::uint32_t>(core), claimant);
    FV_LOG(INFO) << "Claiming core " << core;
  }
  return cores;
}

bool GetDebugCaptureEnabled() {
  // Reads the whole file each time, CPU plan included, so any configuration error throws from here
  // too.
  FlowvaneConfigFile file("flowvane_cfg.xml");
  file.Process();
  return file.GetLowLevelCapture();
}

}  // namespace Calverin
