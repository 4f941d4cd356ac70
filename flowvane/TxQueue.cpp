/*
 * Owns the TxContexts of one transmit queue, maps interface index to context, and keeps the active
 * contexts that the transmit thread visits in round robin. The queue is registered with the
 * interface while that active list is non-empty.
 */
#include <Calverin/Engine/TxQueue.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxLock.h>

#include <algorithm>
#include <cassert>
#include <limits>

namespace Calverin {

TxQueue::TxQueue(PhysicalInterfaceImpl& interface, uint32_t queueId,
                 const InterfaceDescriptor& descriptor)
    : mInterface(interface), mQueueId(queueId) {
  // A non-trunk interface gets one context, from its first config, under index 0; with no configs
  // it gets none.
  if (interface.isNonTrunk()) {
    if (descriptor.configs.empty()) return;
    mContexts.push_back(std::make_unique<TxContext>(*this, queueId, descriptor.configs.front()));
    mTxContextsByInterfaceIndex[0] = mContexts.back().get();
    return;
  }
  // Trunk interfaces are dealt out to queues round robin. With 5 interfaces and 2 transmit
  // threads, queue 0 gets 0, 2 and 4, and queue 1 gets 1 and 3. perQueue (3 here) is only logged.
  // With no transmit cores there are no contexts.
  const uint32_t threads = static_cast<uint32_t>(interface.getPortLocalCPUConfig().txcores.size());
  const uint32_t count = interface.getInterfaceCount();
  const uint32_t perQueue = threads == 0 ? 0 : (count + threads - 1) / threads;
  FV_LOG(TRACE) << "TxQueue constructor for Trunk: num_interfaces=" << count
                << " num_interfaces_per_queue=" << perQueue << " num_tx_threads=" << threads;
  for (uint32_t n = queueId; threads != 0 && n < count; n += threads) {
    FV_LOG(TRACE) << "TxQueue: adding TxContext: queue_id=" << queueId << " interface_index=" << n;
    mContexts.push_back(std::make_unique<TxContext>(*this, queueId, descriptor.configs[n]));
    mTxContextsByInterfaceIndex[static_cast<int32_t>(n)] = mContexts.back().get();
  }
}

TxQueue::~TxQueue() = default;

TxContext& TxQueue::getTxContext(uint32_t index) {
  FV_LOG(TRACE) << "TxQueue::getTxContext: interface_index=" << index;
  auto it = mTxContextsByInterfaceIndex.find(static_cast<int32_t>(index));
  assert(it != mTxContextsByInterfaceIndex.end());
  return *it->second;
}

TxContext* TxQueue::findTxContext(uint32_t index) {
  auto it = mTxContextsByInterfaceIndex.find(static_cast<int32_t>(index));
  return it == mTxContextsByInterfaceIndex.end() ? nullptr : it->second;
}

// The context must not already be listed. The first active context registers the queue with the
// interface, and every add wakes the thread.
void TxQueue::addActiveContext(TxBigLock& lock, TxContext& context) {
  auto it = std::find(mActiveContexts.begin(), mActiveContexts.end(), &context);
  assert(it == mActiveContexts.end());
  (void)it;
  mActiveContexts.push_back(&context);
  if (mActiveContexts.size() == 1) mInterface.addActiveTxQueue(lock, *this);
  mInterface.wakeTxThread(mQueueId);  // it may sleep while it has nothing to serve
}

// Removing the last active context unregisters the queue from the interface.
void TxQueue::removeActiveContext(TxBigLock& lock, TxContext& context) {
  auto it = std::find(mActiveContexts.begin(), mActiveContexts.end(), &context);
  assert(it != mActiveContexts.end());
  mActiveContexts.erase(it);
  if (mActiveContexts.empty()) mInterface.removeActiveTxQueue(lock, *this);
}

// Needs at least one active context. With 3 contexts and the position at 3, it returns the first
// and sets the position to 1. A position left past the end by a removal also wraps.
TxContext& TxQueue::next_active_context() {
  const uint32_t position = mNextActiveContext;
  if (position < mActiveContexts.size()) {
    mNextActiveContext = position + 1;
    return *mActiveContexts[position];
  }
  mNextActiveContext = 1;
  return *mActiveContexts.front();
}

// int64 max when no context is active.
int64_t TxQueue::next_due_time(TxLock& lock) const {
  int64_t due = std::numeric_limits<int64_t>::max();
  for (const TxContext* context : mActiveContexts) due = std::min(due, context->next_due_time(lock));
  return due;
}

}  // namespace Calverin
