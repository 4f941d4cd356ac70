/*
 * Binds one FlowvaneInterface to the engine's transmit and receive contexts for its port index.
 * Every change (counters, users, ports, triggers, packet dumps) is pushed into each receive
 * context of that port, each under its own RxLock. Transmit-side changes are made under a
 * TxBigLock for the affected queue. A port is wired into its transmit context first, then the
 * receive contexts, then the engine's MAC registration, and it is removed in reverse order. The
 * interface counters live in this object and stay attached to the contexts for its lifetime.
 */
#include <Calverin/Engine/FlowvaneInterfaceImpl.h>

#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>

#include <cassert>

namespace Calverin {

// Each of the interface's receive contexts, under its queue's lock.
template <typename F>
void FlowvaneInterfaceImpl::for_each_rx_context(F&& f) {
  // Contexts are locked one at a time, so a change reaches them one after another rather than all
  // at once.
  for (RxContext* context : getEngine().getRxContexts(getPortIndex())) {
    RxLock lock(*context);
    f(*context, lock);
  }
}

std::unique_ptr<FlowvaneInterfaceImpl> FlowvaneInterfaceImpl::Create(PhysicalInterfaceImpl& engine,
                                                                     const InterfaceConfig& config,
                                                                     PhysicalInterface* owner) {
  return std::unique_ptr<FlowvaneInterfaceImpl>(new FlowvaneInterfaceImpl(engine, config, owner));
}

FlowvaneInterfaceImpl::FlowvaneInterfaceImpl(PhysicalInterfaceImpl& engine, const InterfaceConfig& config,
                                             PhysicalInterface* owner)
    : FlowvaneInterface(engine, owner, config) {
  // Every receive context gets a pointer to mCounters. The destructor clears it again, so no
  // context keeps a pointer to counters that are gone.
  for_each_rx_context([&](RxContext& context, RxLock& lock) { context.setInterfaceCounters(lock, &mCounters); });
}

FlowvaneInterfaceImpl::~FlowvaneInterfaceImpl() {
  for_each_rx_context([&](RxContext& context, RxLock& lock) { context.setInterfaceCounters(lock, nullptr); });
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
  // Users are counted per name. Each add, even a repeat, also bumps each receive context's count
  // once, so those counts follow the total of mUsers.
  ++mUsers[user];
  for_each_rx_context([](RxContext& context, RxLock& lock) { context.addUser(lock); });
}

void FlowvaneInterfaceImpl::removeUser(const std::string& user) {
  auto it = mUsers.find(user);
  assert(it != mUsers.end() && "it != mUsers.end()");
  // An unknown name returns without touching the contexts, which keeps their counts in step with
  // mUsers when asserts are compiled out.
  if (it == mUsers.end()) return;
  if (--it->second == 0) mUsers.erase(it);
  for_each_rx_context([](RxContext& context, RxLock& lock) { context.removeUser(lock); });
}

void FlowvaneInterfaceImpl::getUsers(std::vector<std::string>& users) const {
  // Each name is appended once per registration, after whatever users already holds; for example,
  // {a:2} appends a, a.
  for (const auto& entry : mUsers) users.insert(users.end(), static_cast<size_t>(entry.second), entry.first);
}

void FlowvaneInterfaceImpl::addFlowvanePort(FlowvanePort& port) {
  {
    TxBigLock lock(getEngine(), port.getTxQueueId());
    port.getTxContext().addFlowvanePort(lock, port);
  }
  for_each_rx_context([&](RxContext& context, RxLock& lock) { context.addFlowvanePort(lock, port); });
  // The MAC is registered on the port's receive queue last, after both kinds of context know the
  // port.
  getEngine().registerFlowvanePort(static_cast<uint16_t>(port.getRxContext().getQueueId()), port.getMac());
}

void FlowvaneInterfaceImpl::removeFlowvanePort(FlowvanePort& port) {
  // Undoes addFlowvanePort in reverse: the MAC registration is dropped before the contexts drop
  // the port.
  getEngine().unregisterFlowvanePort(static_cast<uint16_t>(port.getRxContext().getQueueId()), port.getMac());
  {
    TxBigLock lock(getEngine(), port.getTxQueueId());
    port.getTxContext().removeFlowvanePort(lock, port);
  }
  for_each_rx_context([&](RxContext& context, RxLock& lock) { context.removeFlowvanePort(lock, port); });
}

void FlowvaneInterfaceImpl::addTrigger(Trigger& trigger) {
  for_each_rx_context([&](RxContext& context, RxLock& lock) { context.addTrigger(lock, trigger); });
}

void FlowvaneInterfaceImpl::removeTrigger(Trigger& trigger) {
  for_each_rx_context([&](RxContext& context, RxLock& lock) { context.removeTrigger(lock, trigger); });
}

void FlowvaneInterfaceImpl::addPacketDump(PacketDump& dump) {
  // A dump is attached to every transmit context of this port index, each under the big lock for
  // its own queue, and then to every receive context.
  for (TxContext* context : getEngine().getTxContexts(getPortIndex())) {
    TxBigLock lock(getEngine(), context->getQueueId());
    context->addPacketDump(lock, dump);
  }
  for_each_rx_context([&](RxContext& context, RxLock& lock) { context.addPacketDump(lock, dump); });
}

void FlowvaneInterfaceImpl::removePacketDump(PacketDump& dump) {
  for (TxContext* context : getEngine().getTxContexts(getPortIndex())) {
    TxBigLock lock(getEngine(), context->getQueueId());
    context->removePacketDump(lock, dump);
  }
  for_each_rx_context([&](RxContext& context, RxLock& lock) { context.removePacketDump(lock, dump); });
}

}  // namespace Calverin
