/*
 * Keeps a process-wide map from name to FlowvaneInterface object. Construction registers each
 * object under a name built from the engine's network interface name and, for tagged interfaces,
 * its port index; destruction removes the entry, and GetByName looks it up. The object also
 * answers speed and VLAN-level queries, adjusted for whether it is tagged (mUntagged 0) or
 * untagged.
 */
#include <Calverin/Engine/FlowvaneInterface.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/Engine/PhysicalInterface.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>

#include <cassert>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace Calverin {
namespace {

// Touched only on the main thread (and before the packet threads start). Never
// destroyed: the root server, a static itself, may outlive any other static.
std::map<std::string, FlowvaneInterface*>& Registry() {
  static auto* registry = new std::map<std::string, FlowvaneInterface*>();
  return *registry;
}

std::string MakeName(const PhysicalInterfaceImpl& engine, const InterfaceConfig& config) {
  std::string name = engine.getNetworkInterfaceName();
  // Only tagged interfaces get a suffix, and it is one-based: engine name eth0 with portIndex 2
  // becomes eth0-3, while an untagged interface keeps the bare name.
  if (config.untagged == 0) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%u", config.portIndex + 1);
    name += suffix;
  }
  return name;
}

}  // namespace

FlowvaneInterface::FlowvaneInterface(PhysicalInterfaceImpl& engine, PhysicalInterface* owner,
                                     const InterfaceConfig& config)
    : mEngine(engine),
      mOwner(owner),
      mUntagged(config.untagged),
      mSwitchId(config.switchId),
      mPortIndex(config.portIndex),
      mOffset(config.offset),
      mConfiguredSpeed(config.speed),
      mName(MakeName(engine, config)) {
  FV_LOG(TRACE) << "Creating FlowvaneInterface '" << mName << "'" << " with speed " << mConfiguredSpeed << " Mbps";
  FlowvaneInterface*& kqInterfacePtr = Registry()[mName];
  // Names must be unique. If the name was absent, operator[] has just created its slot holding
  // null.
  assert(!kqInterfacePtr && "!kqInterfacePtr");
  kqInterfacePtr = this;
}

FlowvaneInterface::~FlowvaneInterface() {
  auto it = Registry().find(mName);
  // Erases only an entry that still points at this object, leaving any entry that another object
  // holds under the same name.
  if (it != Registry().end() && it->second == this) Registry().erase(it);
}

FlowvaneInterface& FlowvaneInterface::GetByName(const std::string& name) {
  auto it = Registry().find(name);
  if (it == Registry().end()) {
    FV_LOG(ERROR) << "FlowvaneInterface not found " << Logging::LogText(name);
    // A missing name is logged and then throws InterfaceNotFound.
    throw InterfaceNotFound(name);
  }
  return *it->second;
}

uint64_t FlowvaneInterface::getSpeed() const {
  if (mUntagged != 0) return mEngine.getMaximumSpeed();
  // The configured speed is in Mbps, as logged in the constructor; for example, 1000 becomes
  // 1000000000.
  return static_cast<uint64_t>(static_cast<double>(mConfiguredSpeed) * 1000000.0);
}

uint32_t FlowvaneInterface::getNumberOfVLANsSupported() const {
  const uint32_t levels = mEngine.getNumberOfVLANsSupported();
  // A tagged interface reports one level fewer, so 3 becomes 2; zero stays zero instead of
  // wrapping around.
  return mUntagged == 0 && levels > 0 ? levels - 1 : levels;
}

FlowvaneServer& FlowvaneInterface::getFlowvaneServer() const {
  // Without an owning PhysicalInterface there is no server to reach, so this throws
  // std::logic_error.
  if (!mOwner) throw std::logic_error("FlowvaneInterface " + mName + " has no physical interface object");
  return mOwner->getFlowvaneServer();
}

}  // namespace Calverin
