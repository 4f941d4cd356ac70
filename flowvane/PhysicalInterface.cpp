#include <Calverin/Engine/DPDKEngineFactory.h>
#include <Calverin/Engine/FlowvaneInterfaceImpl.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Engine/PhysicalInterface.h>
#include <Calverin/Engine/PhysicalInterfaceImpl_Fake.h>

#include <boost/algorithm/string/predicate.hpp>

#include <stdexcept>
#include <string>

namespace Calverin {

struct PhysicalInterface::Impl {
  Impl(FlowvaneServer& server, const PortLocalCPUConfig& cpuConfig, const InterfaceDescriptor& descriptor)
      : mServer(server), mCPUConfig(cpuConfig), mDescriptor(descriptor) {}

  FlowvaneServer& mServer;
  PortLocalCPUConfig mCPUConfig;
  InterfaceDescriptor mDescriptor;
  std::unique_ptr<PhysicalInterfaceImpl> mEngine;
  bool mStarted = false;
  bool mFinalized = false;
  std::vector<std::unique_ptr<FlowvaneInterfaceImpl>> mInterfaces;

  // One traffic interface per switch port of a trunk (named after the NIC port with "-" and
  // the 1-based port), the first configuration's on a non-trunk, none for other types. Made
  // once the queues exist: each hands its counters to its receive contexts.
  void createTrafficInterfaces(PhysicalInterface& owner) {
    if (mDescriptor.type == InterfaceType::Trunk) {
      for (const auto& config : mDescriptor.configs)
        mInterfaces.push_back(FlowvaneInterfaceImpl::Create(*mEngine, config, &owner));
    } else if (mDescriptor.type == InterfaceType::NonTrunk && !mDescriptor.configs.empty()) {
      mInterfaces.push_back(FlowvaneInterfaceImpl::Create(*mEngine, mDescriptor.configs.front(), &owner));
    }
  }
};

std::unique_ptr<PhysicalInterface> PhysicalInterface::Create(FlowvaneServer& server,
                                                             const PortLocalCPUConfig& cpuConfig,
                                                             const InterfaceDescriptor& descriptor) {
  std::unique_ptr<Impl> impl(new Impl(server, cpuConfig, descriptor));
  if (boost::starts_with(descriptor.name, "virtual")) {
    // A software interface pairs with the first software interface made before it.
    const auto existing = server.getPhysicalInterfaces();
    PhysicalInterfaceImpl* first = existing.empty() ? nullptr : existing.front()->getEngine();
    impl->mEngine = std::make_unique<PhysicalInterfaceImpl_Fake>(first, cpuConfig, descriptor);
  } else {
    impl->mEngine = CreateDPDKEngine(cpuConfig, descriptor);
  }
  return std::unique_ptr<PhysicalInterface>(new PhysicalInterface(std::move(impl)));
}

PhysicalInterface::PhysicalInterface(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}
PhysicalInterface::~PhysicalInterface() {
  // The engine's packet threads must have ended before it goes, and the traffic
  // interfaces, which reach into its contexts, before the engine.
  finalize();
  mImpl->mInterfaces.clear();
}

FlowvaneServer& PhysicalInterface::getFlowvaneServer() const { return mImpl->mServer; }

void PhysicalInterface::start(std::chrono::system_clock::time_point startTime) {
  if (mImpl->mStarted) throw std::logic_error("PhysicalInterface started twice: " + mImpl->mDescriptor.name);
  mImpl->mEngine->start(startTime);
  mImpl->createTrafficInterfaces(*this);
  mImpl->mStarted = true;
}

void PhysicalInterface::finalize() {
  if (!mImpl->mStarted || mImpl->mFinalized) return;
  mImpl->mFinalized = true;
  mImpl->mEngine->finalize();
}

void PhysicalInterface::quiesce() {
  if (mImpl->mStarted) mImpl->mEngine->quiesce();
}

void PhysicalInterface::printStats() {
  if (mImpl->mStarted && !mImpl->mFinalized) mImpl->mEngine->printStats();
}

PhysicalInterfaceImpl* PhysicalInterface::getEngine() const { return mImpl->mEngine.get(); }

int PhysicalInterface::getInterfaceType() const { return static_cast<int>(mImpl->mDescriptor.type); }

int PhysicalInterface::getLinkStatus() const { return mImpl->mEngine ? mImpl->mEngine->getLinkStatus() : 2; }

MACAddress PhysicalInterface::getMAC() const { return mImpl->mEngine ? mImpl->mEngine->getMAC() : MACAddress(); }

std::vector<FlowvaneInterface*> PhysicalInterface::getFlowvaneInterfaces() {
  std::vector<FlowvaneInterface*> result;
  for (auto& i : mImpl->mInterfaces) result.push_back(i.get());
  return result;
}

const InterfaceDescriptor& PhysicalInterface::getDescriptor() const { return mImpl->mDescriptor; }
bool PhysicalInterface::isVirtual() const { return boost::starts_with(mImpl->mDescriptor.name, "virtual"); }

}  // namespace Calverin
