/*
 * Constructors for the per-queue transmit lock. Each one locks the queue's spin flag, taken from
 * the TxQueue or from the interface by number. The adopt_lock form wraps a flag the caller already
 * holds.
 */
#include <Calverin/Engine/TxLock.h>

#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/TxQueue.h>

namespace Calverin {

TxLock::TxLock(TxQueue& queue) : SpinFlagLock(queue.getLockFlag()) {}

TxLock::TxLock(PhysicalInterfaceImpl& interface, uint32_t queue)
    : SpinFlagLock(interface.getTxMutex(queue)) {}

TxLock::TxLock(PhysicalInterfaceImpl& interface, uint32_t queue, std::adopt_lock_t tag)
    : SpinFlagLock(interface.getTxMutex(queue), tag) {}

}  // namespace Calverin
