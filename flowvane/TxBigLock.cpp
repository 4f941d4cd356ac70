/*
 * Constructors for the transmit big lock. Each one locks a queue's spin flag, taken from the
 * TxQueue or from the interface by queue number. The adopt_lock form wraps a flag the caller
 * already holds.
 */
#include <Calverin/Engine/TxBigLock.h>

#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/TxQueue.h>

namespace Calverin {

TxBigLock::TxBigLock(TxQueue& queue) : SpinFlagLock(queue.getBigLockFlag()) {}

TxBigLock::TxBigLock(PhysicalInterfaceImpl& interface, uint32_t queue)
    : SpinFlagLock(interface.getTxBigMutex(queue)) {}

TxBigLock::TxBigLock(PhysicalInterfaceImpl& interface, uint32_t queue, std::adopt_lock_t tag)
    : SpinFlagLock(interface.getTxBigMutex(queue), tag) {}

}  // namespace Calverin
