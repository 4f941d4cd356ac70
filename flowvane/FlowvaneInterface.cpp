#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Engine/FlowvaneInterfaceImpl.h>

#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/Engine/PhysicalInterface.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>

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
  assert(!kqInterfacePtr && "!kqInterfacePtr");
  kqInterfacePtr = this;
}

FlowvaneInterface::~FlowvaneInterface() {
  auto it = Registry().find(mName);
  if (it != Registry().end() && it->second == this) Registry().erase(it);
}

FlowvaneInterface& FlowvaneInterface::GetByName(const std::string& name) {
  auto it = Registry().find(name);
  if (it == Registry().end()) {
    FV_LOG(ERROR) << "FlowvaneInterface not found " << Logging::LogText(name);
    throw InterfaceNotFound(name);
  }
  return *it->second;
}

uint64_t FlowvaneInterface::getSpeed() const {
  if (mUntagged != 0) return mEngine.getMaximumSpeed();
  return static_cast<uint64_t>(static_cast<double>(mConfiguredSpeed) * 1000000.0);
}

uint32_t FlowvaneInterface::getNumberOfVLANsSupported() const {
  const uint32_t levels = mEngine.getNumberOfVLANsSupported();
  return mUntagged == 0 && levels > 0 ? levels - 1 : levels;
}

FlowvaneServer& FlowvaneInterface::getFlowvaneServer() const {
  if (!mOwner) throw std::logic_error("FlowvaneInterface " + mName + " has no physical interface object");
  return mOwner->getFlowvaneServer();
}

std::unique_ptr<FlowvaneInterfaceImpl> FlowvaneInterfaceImpl::Create(PhysicalInterfaceImpl& engine,
                                                                     const InterfaceConfig& config,
                                                                     PhysicalInterface* owner) {
  return std::unique_ptr<FlowvaneInterfaceImpl>(new FlowvaneInterfaceImpl(engine, config, owner));
}

FlowvaneInterfaceImpl::FlowvaneInterfaceImpl(PhysicalInterfaceImpl& engine, const InterfaceConfig& config,
                                             PhysicalInterface* owner)
    : FlowvaneInterface(engine, owner, config) {
  for (RxContext* context : engine.getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->setInterfaceCounters(lock, &mCounters);
  }
}

FlowvaneInterfaceImpl::~FlowvaneInterfaceImpl() {
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->setInterfaceCounters(lock, nullptr);
  }
}

Stack::PacketBufferFactory& FlowvaneInterfaceImpl::getPacketBufferFactory() {
  return getEngine().getPacketBufferFactory();
}

TxContext& FlowvaneInterfaceImpl::selectTxContext(FlowvanePort&) {
  return getEngine().selectTxContext(getPortIndex());
}

RxContext& FlowvaneInterfaceImpl::selectRxContext(FlowvanePort&) {
  return getEngine().selectRxContext(getPortIndex());
}

void FlowvaneInterfaceImpl::addUser(const std::string& user) {
  ++mUsers[user];
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->addUser(lock);
  }
}

void FlowvaneInterfaceImpl::removeUser(const std::string& user) {
  auto it = mUsers.find(user);
  assert(it != mUsers.end() && "it != mUsers.end()");
  if (it == mUsers.end()) return;
  if (--it->second == 0) mUsers.erase(it);
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->removeUser(lock);
  }
}

void FlowvaneInterfaceImpl::getUsers(std::vector<std::string>& users) const {
  for (const auto& entry : mUsers) users.insert(users.end(), static_cast<size_t>(entry.second), entry.first);
}

void FlowvaneInterfaceImpl::addFlowvanePort(FlowvanePort& port) {
  {
    TxBigLock lock(getEngine(), port.getTxQueueId());
    port.getTxContext().addFlowvanePort(lock, port);
  }
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->addFlowvanePort(lock, port);
  }
  getEngine().registerFlowvanePort(static_cast<uint16_t>(port.getRxContext().getQueueId()), port.getMac());
}

void FlowvaneInterfaceImpl::removeFlowvanePort(FlowvanePort& port) {
  getEngine().unregisterFlowvanePort(static_cast<uint16_t>(port.getRxContext().getQueueId()), port.getMac());
  {
    TxBigLock lock(getEngine(), port.getTxQueueId());
    port.getTxContext().removeFlowvanePort(lock, port);
  }
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->removeFlowvanePort(lock, port);
  }
}

void FlowvaneInterfaceImpl::addTrigger(Trigger& trigger) {
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->addTrigger(lock, trigger);
  }
}

void FlowvaneInterfaceImpl::removeTrigger(Trigger& trigger) {
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->removeTrigger(lock, trigger);
  }
}

void FlowvaneInterfaceImpl::addPacketDump(PacketDump& dump) {
  for (TxContext* context : getEngine().getTxContexts(getPortIndex())) {
    TxBigLock lock(getEngine(), context->getQueueId());
    context->addPacketDump(lock, dump);
  }
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->addPacketDump(lock, dump);
  }
}

void FlowvaneInterfaceImpl::removePacketDump(PacketDump& dump) {
  for (TxContext* context : getEngine().getTxContexts(getPortIndex())) {
    TxBigLock lock(getEngine(), context->getQueueId());
    context->removePacketDump(lock, dump);
  }
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    context->removePacketDump(lock, dump);
  }
}

}  // namespace Calverin
