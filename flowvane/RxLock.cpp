/*
 * Builds the receive-side spin lock from one of three sources: a queue's flag, the flag of a
 * context's queue, or an interface's per-queue receive mutex. The adopt_lock form takes over a
 * mutex the caller has already locked.
 */
#include <Calverin/Engine/RxLock.h>

#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxQueue.h>

namespace Calverin {

RxLock::RxLock(RxQueue& queue) : SpinFlagLock(queue.getFlag()) {}
RxLock::RxLock(RxContext& context) : SpinFlagLock(context.getRxQueue().getFlag()) {}
RxLock::RxLock(PhysicalInterfaceImpl& interface, uint32_t queue)
    : SpinFlagLock(interface.getRxMutex(queue)) {}
RxLock::RxLock(PhysicalInterfaceImpl& interface, uint32_t queue, std::adopt_lock_t tag)
    : SpinFlagLock(interface.getRxMutex(queue), tag) {}

}  // namespace Calverin
