#include <Calverin/Controllers/IPv4Controller.h>

#include <Calverin/Controllers/CompleteOnce.h>
#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv4Resolutor.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>

#include <utility>

namespace Calverin {

class IPv4Controller::Impl {
 public:
  Impl(Stack::IPv4Protocol& ipv4, Stack::ProtocolStack& stack) : mIPv4(ipv4), mStack(stack) {}

  // The layer keeps the three values together; a setter replaces one of them.
  template <typename Change>
  void reconfigure(Change change) {
    RunOnStack(mStack, [this, change](Stack::Internal in) {
      IPv4Address address = mIPv4.getAddress(in);
      IPv4Address gateway = mIPv4.getGateway(in);
      IPv4Address netmask = mIPv4.getNetmask(in);
      change(address, gateway, netmask);
      mIPv4.reconfigure(in, address, gateway, netmask);
    });
  }

  template <typename Field>
  IPv4Address read(Field field) const {
    return RunOnStack(mStack, [this, field](Stack::Internal in) { return (mIPv4.*field)(in); });
  }

  Stack::IPv4Protocol& mIPv4;
  Stack::ProtocolStack& mStack;
};

IPv4Controller& IPv4Controller::Create(FlowvanePortController& parent) {
  return parent.createChild<IPv4Controller>();
}

// The registry entry made by the base goes again when addIPv4Protocol fails.
IPv4Controller::IPv4Controller(FlowvanePortController& parent)
    : Controller<IPv4Controller>(parent),
      mImpl(std::make_unique<Impl>(parent.addIPv4Protocol(), parent.getProtocolStack())) {}

IPv4Controller::~IPv4Controller() = default;

void IPv4Controller::setIP(const IPv4Address& value) {
  mImpl->reconfigure([value](IPv4Address& address, IPv4Address&, IPv4Address&) { address = value; });
}

void IPv4Controller::setGateway(const IPv4Address& value) {
  mImpl->reconfigure([value](IPv4Address&, IPv4Address& gateway, IPv4Address&) { gateway = value; });
}

void IPv4Controller::setNetmask(const IPv4Address& value) {
  mImpl->reconfigure([value](IPv4Address&, IPv4Address&, IPv4Address& netmask) { netmask = value; });
}

IPv4Address IPv4Controller::getIP() const { return mImpl->read(&Stack::IPv4Protocol::getAddress); }
IPv4Address IPv4Controller::getGateway() const { return mImpl->read(&Stack::IPv4Protocol::getGateway); }
IPv4Address IPv4Controller::getNetmask() const { return mImpl->read(&Stack::IPv4Protocol::getNetmask); }

void IPv4Controller::resolve(const IPv4Address& address, bool useCache, ResolveCallback callback) {
  // The ARP layer drops its waiting callbacks when it goes with its port: the last copy of
  // the completion then answers Scheduler::Stopped, so the caller is never left waiting.
  auto once = std::make_shared<CompleteOnce<MACAddress>>(std::move(callback), "IPv4Controller::resolve");
  Stack::IPv4Protocol* ipv4 = &mImpl->mIPv4;
  // No stopped test: a step the scheduler drops completes through the guard.
  mImpl->mStack.getScheduler().dispatchImpl([ipv4, address, useCache, once](Stack::Internal in) {
    ipv4->resolve(in, address, useCache,
                  [once](Stack::Internal, std::future<MACAddress> result) { once->complete(std::move(result)); });
  });
}

void IPv4Controller::sendGratuitousARPRequest() { IPv4Resolutor(getFlowvanePort()).sendGratuitousARPRequest(); }

void IPv4Controller::sendGratuitousARPReply() { IPv4Resolutor(getFlowvanePort()).sendGratuitousARPReply(); }

}  // namespace Calverin
