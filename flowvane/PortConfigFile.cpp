/*
 * Reads an XML port configuration into interface descriptors, one for each interface element under
 * portconfig. A trunk gets numports per-port configs, which its config elements then adjust, and a
 * non-trunk gets a single config. Process resets the counts and the list under mMutex, checks the
 * file is well formed, parses it, counts the trunk and non-trunk interfaces, and sorts them with
 * CompareInterfaceNames. That order puts enp names by PCI bus, slot and function, and everything
 * else in text order.
 */
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/PortConfigFile.h>
#include <Calverin/WellFormedXML.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <tuple>

namespace Calverin {

namespace {

using boost::property_tree::ptree;

// Sets switch id and speed on the ports of one `config` element ("3" or "3-6", 1-based).
void ApplyPortRange(const ptree& config, InterfaceDescriptor& descriptor) {
  // Present but unreadable is an error, not the default.
  const std::uint32_t switchId = config.get_child_optional("switch_id") ? config.get<std::uint32_t>("switch_id") : 1;
  // speed and port are required, and a missing one throws.
  const auto speed = config.get<std::uint64_t>("speed");
  const auto range = config.get<std::string>("port");
  std::vector<std::string> words;
  // "3" splits into one word and "3-6" into two. Any other word count treats the range as its
  // first number alone.
  boost::split(words, range, [](char c) { return c == '-'; });
  // Text that is not a number reads as 0, so it is skipped by the check below.
  const auto first = static_cast<std::uint32_t>(std::strtol(words[0].c_str(), nullptr, 10));
  const auto last =
      words.size() == 2 ? static_cast<std::uint32_t>(std::strtol(words[1].c_str(), nullptr, 10)) : first;
  if (!(first - 1 < last)) return;  // also port 0: first - 1 wraps to the largest value
  // "3-6" sets indices 2 to 5, while "6-3" fails the check above and changes nothing.
  for (std::uint32_t index = first - 1; index <= last - 1; ++index) {
    // Ports before the first bad index keep the values already set.
    if (index >= descriptor.configs.size()) {
      FV_LOG(WARNING) << "Invalid port configuration, skipping port " << index << " and above!";
      return;
    }
    descriptor.configs[index].switchId = switchId;
    descriptor.configs[index].speed = speed;
  }
}

InterfaceDescriptor ReadInterface(const ptree& node) {
  InterfaceDescriptor descriptor;
  descriptor.name = node.get<std::string>("name");
  // Without a speed element the descriptor keeps its default speed.
  if (node.get_child_optional("speed")) descriptor.speed = node.get<std::uint64_t>("speed");
  const auto type = node.get<std::string>("type");
  if (type == "trunk") {
    descriptor.type = Trunk;
    const auto numports = node.get<std::uint32_t>("numports");
    if (numports > PortConfigFile::kMaxTrunkPorts)
      throw std::runtime_error("Invalid port config file: too many ports (" + std::to_string(numports) +
                               ") for interface " + descriptor.name);
    if (node.get_child_optional("offset")) descriptor.offset = node.get<std::uint32_t>("offset");
    for (std::uint32_t i = 0; i < numports; ++i)
      descriptor.configs.push_back(InterfaceConfig{0, 1, i, descriptor.offset, 1000});
    // Config elements apply in document order, so a later range overrides an earlier one on shared
    // ports.
    for (const auto& child : node) {
      if (child.first == "config") ApplyPortRange(child.second, descriptor);
    }
  } else if (type == "non-trunk" || type == "nontrunk") {
    descriptor.type = NonTrunk;
    descriptor.configs.push_back(InterfaceConfig{1, 0, 0, 0, 0});
  } else {
    FV_LOG(WARNING) << "Unknown interface type " << type << " found for interface " << descriptor.name;
    throw std::runtime_error("Invalid port config file: invalid interface type: " + type);
  }
  return descriptor;
}

// Names shorter than three characters compare unequal and return false.
bool StartsWithEnp(const std::string& name) { return name.compare(0, 3, "enp") == 0; }

// Bus, slot and function of an "enp" name: the texts after its first 'p', 's' and 'f'.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> PCIPosition(const std::string& name) {
  // In an enp name the first 'p' is the one in "enp", so the bus starts right after it; for
  // example, enp3s0f1 gives bus 3, slot 0 and function 1.
  const auto p = name.find('p');
  const auto s = name.find('s', p);
  // The search for 'f' starts after the 's', so the 's' cannot be taken as the function marker.
  const auto f = name.find('f', s == std::string::npos ? s : s + 1);
  try {
    if (s == std::string::npos) throw boost::bad_lexical_cast();
    const auto bus = boost::lexical_cast<std::uint32_t>(name.substr(p + 1, s - p - 1));
    // When there is no 'f', npos takes the rest of the name as the slot.
    const auto slot = boost::lexical_cast<std::uint32_t>(name.substr(s + 1, f == std::string::npos ? f : f - s - 1));
    // A name without a function number (enp3s0) is function 0, as its PCI address is.
    const auto function = f == std::string::npos ? 0u : boost::lexical_cast<std::uint32_t>(name.substr(f + 1));
    return std::make_tuple(bus, slot, function);
  } catch (const boost::bad_lexical_cast&) {
    throw std::runtime_error("Invalid port config file: cannot read the PCI position of interface " + name);
  }
}

}  // namespace

PortConfigFile::PortConfigFile(const std::string& fileName) : ConfigFile(fileName) {}

void PortConfigFile::Process() {
  // The lock stays held while the file is read.
  std::lock_guard<std::mutex> lock(mMutex);
  mTrunkCount = 0;
  mNonTrunkCount = 0;
  ptree tree;
  CheckWellFormedXML(mFilePath);
  boost::property_tree::read_xml(mFilePath, tree);
  // If ReadInterface throws, the counts and the list keep the interfaces read before it.
  mInterfaces.clear();
  for (const auto& child : tree.get_child("portconfig")) {
    // Children other than interface elements are ignored.
    if (child.first != "interface") continue;
    InterfaceDescriptor descriptor = ReadInterface(child.second);
    ++(descriptor.type == Trunk ? mTrunkCount : mNonTrunkCount);
    FV_LOG(TRACE) << "Adding interface " << descriptor.name << " with config "
                  << (descriptor.type == Trunk ? "trunk" : "nontrunk") << " (" << descriptor.configs.size()
                  << " ports)";
    mInterfaces.push_back(std::move(descriptor));
  }
  std::sort(mInterfaces.begin(), mInterfaces.end(), [](const InterfaceDescriptor& a, const InterfaceDescriptor& b) {
    return CompareInterfaceNames(a.name, b.name);
  });
}

std::uint32_t PortConfigFile::GetNumberOfTrunkingInterfaces() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTrunkCount;
}

std::uint32_t PortConfigFile::GetNumberOfNonTrunkingInterfaces() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNonTrunkCount;
}

bool PortConfigFile::CompareInterfaceNames(const std::string& a, const std::string& b) {
  // All "enp" names sit together in text order, so ordering them by numbers among
  // themselves and everything else as text is one consistent order.
  if (StartsWithEnp(a) && StartsWithEnp(b)) {
    const auto pa = PCIPosition(a), pb = PCIPosition(b);
    // Equal PCI positions fall back to comparing the full names as text.
    if (pa != pb) return pa < pb;
  }
  return a < b;
}

std::vector<InterfaceDescriptor> GetInterfaceDescriptors() {
  // Reads the file again on each call, and errors from it reach the caller.
  PortConfigFile file("port_cfg.xml");
  file.Process();
  return file.GetInterfaces();
}

}  // namespace Calverin
