/*
 * Runs the packet threads of one NIC port on top of back-end hooks that a subclass supplies
 * (launch_thread, join_threads, do_receive_batch, the do_send_later family, flush and
 * get_nic_stats). start sizes a master token bucket from the link speed, builds one transmit and
 * one receive queue per planned core, and then launches one thread per queue; finalize wakes every
 * thread and joins them. Each transmit thread draws a share of the master bucket, consumes its
 * queue's active contexts round-robin under the queue's locks, and then flushes. Each receive
 * thread pulls a batch and delivers it to the matching receive contexts. Both kinds push one
 * statistics snapshot per second into their queue's ring, which printStats drains.
 */
#include <Calverin/Engine/PhysicalInterfaceImpl.h>

#include <Calverin/Engine/IdleBackoff.h>
#include <Calverin/Engine/LetWaiterIn.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PCAPBufferPool.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/RxQueue.h>
#include <Calverin/Engine/RxSnapshot.h>
#include <Calverin/Engine/ThreadScheduling.h>
#include <Calverin/Stack/PacketBufferFactory_Default.h>
#include <Calverin/Engine/SlaveTokenBucket.h>
#include <Calverin/Engine/TxBatch.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxPacket.h>
#include <Calverin/Engine/TxQueue.h>
#include <Calverin/Engine/TxSnapshot.h>
#include <Calverin/Time/Nanoseconds.h>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cassert>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace Calverin {
namespace {

// Nanoseconds in one second: the period of every thread's statistics snapshot.
constexpr int64_t kSecond = 1000000000;

// These counters are shared by every interface in the process, so trunks and non-trunks are each
// numbered from 1 in the order they are constructed.
std::atomic<int> gTrunkCount{0};
std::atomic<int> gNonTrunkCount{0};

// Type 0 gives "trunk-1", "trunk-2" and so on, and type 1 gives "nontrunk-1" and so on; any other
// type gives "unknown" without using up a number.
std::string MakeName(int32_t type) {
  if (type == 0) return "trunk-" + std::to_string(++gTrunkCount);
  if (type == 1) return "nontrunk-" + std::to_string(++gNonTrunkCount);
  return "unknown";
}

std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

inline uint64_t Ticks() { return __rdtsc(); }

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // Each search resumes after the text just inserted, so a replacement that itself contains `from`
  // is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Names the calling thread "<interface>-Tx[q]" with trunk-n and nontrunk-n
// shortened to Tn and Nn; a name the system refuses stays unset.
void NameThread(const std::string& interfaceName, const char* kind, uint32_t queue) {
  std::string name = interfaceName + "-" + kind + "[" + std::to_string(queue) + "]";
  // nontrunk- must go first because it contains trunk-, which would otherwise turn nontrunk-2 into
  // nonT2. With this order, nontrunk-2-Rx[0] becomes N2-Rx[0] and trunk-1-Tx[3] becomes T1-Tx[3].
  ReplaceAll(name, "nontrunk-", "N");
  ReplaceAll(name, "trunk-", "T");
  pthread_setname_np(pthread_self(), name.c_str());
}

// Pins the calling (named) thread to the core; one the host lacks is refused, and the thread
// then keeps the cores it had, with a warning.
void PinThread(int core) {
  // A core of -1 leaves the thread's affinity untouched and logs nothing.
  if (core == -1) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // A negative core other than -1, or one at CPU_SETSIZE or above, is not added, so the call below
  // fails and the warning names that core.
  if (core >= 0 && core < CPU_SETSIZE) CPU_SET(core, &set);
  const int error = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);  // refused for an empty set
  if (error == 0) return;
  char name[16] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  FV_LOG(WARNING) << "Thread " << name << " cannot be pinned to core " << core << " (" << std::strerror(error)
                  << "); it runs unpinned. Check the cores of the CPU plan in flowvane_cfg.xml.";
}

void SleepOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The cores that one interface's plan names more than once.
std::set<int32_t> RepeatedCores(const PortLocalCPUConfig& config) {
  // Each core is counted across both lists. For example, rx {2,3} and tx {3,4} give {3}, and rx
  // {5,5} gives {5}.
  std::map<int32_t, unsigned> uses;
  for (int32_t core : config.rxcores) ++uses[core];
  for (int32_t core : config.txcores) ++uses[core];
  std::set<int32_t> repeated;
  for (const auto& entry : uses) {
    if (entry.second > 1) repeated.insert(entry.first);
  }
  return repeated;
}

// A packet thread that backs off sleeps for tens of microseconds at a time: the system's
// default slack of 50 microseconds would more than double such sleeps. Woken, it must run at
// once, though busy threads share its core.
void PrepareForBackOff(const IdleBackoff& backoff) {
  if (!backoff.isEnabled()) return;
  // PR_SET_TIMERSLACK takes nanoseconds and applies only to the calling thread: 1000 is one
  // microsecond.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  RequestShortTimeSlice();
}

}  // namespace

// Each queue gets one waker, indexed by queue number, so a caller can wake exactly one packet
// thread. The name consumes a number from MakeName even if the interface never starts.
PhysicalInterfaceImpl::PhysicalInterfaceImpl(const PortLocalCPUConfig& cpuConfig,
                                             const InterfaceDescriptor& descriptor)
    : mDescriptor(descriptor),
      mCPUConfig(cpuConfig),
      mSharedCores(RepeatedCores(cpuConfig)),
      mRxWakers(new ThreadWaker[cpuConfig.rxcores.size()]),
      mTxWakers(new ThreadWaker[cpuConfig.txcores.size()]),
      mName(MakeName(descriptor.type)) {
  FV_LOG(TRACE) << "Creating PhysicalInterface " << mName;
  mPCAPBufferPool = std::make_unique<PCAPBufferPool>();
}

PhysicalInterfaceImpl::~PhysicalInterfaceImpl() {
  // An interface that started must be finalized first, so that no packet thread still uses the
  // queues cleared below.
  assert(!mStarted || mFinalized);
  mTxQueues.clear();
  mRxQueues.clear();
}

void PhysicalInterfaceImpl::start(TimePoint t) {
  assert(!mStarted);
  assert(!mFinalized);
  // The link speed and the descriptor's cap (given in Mb/s, as the multiplication shows) are both
  // in bits per second here.
  uint64_t speed = getLinkSpeed();
  if (mDescriptor.speed != 0) speed = std::min<uint64_t>(speed, mDescriptor.speed * 1000000);
  // The rate is 99.5% of the speed, in bits per nanosecond. For example, a 10 Gb/s link capped at
  // 1000 Mb/s gives 1e9 * 0.995 / 1e9 = 0.995.
  const double rate = static_cast<double>(speed) * 0.995 / 1000000000.0;
  // This same figure is the budget that allocateBandwidth and deallocateBandwidth later draw from.
  mAvailableBandwidth = rate;
  mMasterTokenBucket.reset(rate);
  // Every queue exists before any thread starts, because each thread indexes these vectors by its
  // queue number.
  for (uint32_t i = 0; i < mCPUConfig.txcores.size(); ++i) {
    mTxQueues.push_back(std::make_unique<TxQueue>(*this, i, mDescriptor));
  }
  for (uint32_t i = 0; i < mCPUConfig.rxcores.size(); ++i) {
    mRxQueues.push_back(std::make_unique<RxQueue>(*this, i, mDescriptor));
  }
  if (isTrunk() && mDescriptor.configs.empty()) {
    FV_LOG(WARNING) << "Trunk port is configured with 0 interfaces!";
  } else if (isNonTrunk() && mDescriptor.configs.empty()) {
    FV_LOG(WARNING) << "Non-Trunk port has no interface config!";
  }
  for (uint32_t i = 0; i < mRxQueues.size(); ++i) {
    // Receive thread i serves mRxQueues[i] and is pinned to rxcores[i]; the transmit loop below
    // pairs queues and cores the same way.
    launch_thread(&RunRxThread, this, mCPUConfig.rxcores[i], i, t);
  }
  for (uint32_t i = 0; i < mTxQueues.size(); ++i) {
    launch_thread(&RunTxThread, this, mCPUConfig.txcores[i], i, t);
  }
  mStarted = true;
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void PhysicalInterfaceImpl::finalize() {
  if (!mStarted) return;
  // The exchange lets only the first caller wake and join the threads; later or concurrent calls
  // return at once.
  if (mFinalized.exchange(true)) return;
  // Every thread is woken before the join, so a thread waiting in its back-off returns to its
  // loop, where isFinalized ends it.
  for (uint32_t q = 0; q < mCPUConfig.rxcores.size(); ++q) wakeRxThread(q);
  for (uint32_t q = 0; q < mCPUConfig.txcores.size(); ++q) wakeTxThread(q);
  join_threads();
}

void PhysicalInterfaceImpl::addActiveTxQueue(TxBigLock&, TxQueue&) {
  // The TxBigLock argument requires the caller to hold a queue's big lock. Only the count going
  // from 0 to 1 enters the active state, and only the count going from 1 to 0 (below) enters the
  // idle state.
  if (mActiveTxQueues.fetch_add(1) == 0) enterActiveState();
  assert(mActiveTxQueues <= static_cast<int32_t>(mTxQueues.size()));
}

void PhysicalInterfaceImpl::removeActiveTxQueue(TxBigLock&, TxQueue&) {
  if (mActiveTxQueues.fetch_sub(1) == 1) enterIdleState();
  assert(mActiveTxQueues >= 0);
}

TxContext& PhysicalInterfaceImpl::selectTxContext(uint32_t interfaceIndex) {
  if (!isTrunk()) {
    // On a non-trunk port the interface index is ignored and queues are taken in turn. With 3
    // queues, successive calls get queues 0, 1, 2, 0, and so on, always with context 0.
    const uint32_t n = mNextTxQueue.fetch_add(1);
    return mTxQueues[n % mTxQueues.size()]->getTxContext(0);
  }
  // On a trunk port the interface fixes the queue. With 2 queues, interface 5 goes to queue 1,
  // context 5.
  return mTxQueues[interfaceIndex % mTxQueues.size()]->getTxContext(interfaceIndex);
}

RxContext& PhysicalInterfaceImpl::selectRxContext(uint32_t interfaceIndex) {
  if (!isTrunk()) {
    const uint32_t n = mNextRxQueue.fetch_add(1);
    return mRxQueues[n % mRxQueues.size()]->getRxContext(0);
  }
  return mRxQueues[interfaceIndex % mRxQueues.size()]->getRxContext(interfaceIndex);
}

// Collects the interface's context from each queue that has one; if none has one, the vector is
// empty.
std::vector<TxContext*> PhysicalInterfaceImpl::getTxContexts(uint32_t interfaceIndex) {
  std::vector<TxContext*> contexts;
  for (auto& queue : mTxQueues) {
    if (TxContext* context = queue->findTxContext(interfaceIndex)) contexts.push_back(context);
  }
  return contexts;
}

std::vector<RxContext*> PhysicalInterfaceImpl::getRxContexts(uint32_t interfaceIndex) {
  std::vector<RxContext*> contexts;
  for (auto& queue : mRxQueues) {
    if (RxContext* context = queue->findRxContext(interfaceIndex)) contexts.push_back(context);
  }
  return contexts;
}

SpinFlag& PhysicalInterfaceImpl::getTxBigMutex(uint32_t queue) {
  return mTxQueues.at(queue)->getBigLockFlag();
}
SpinFlag& PhysicalInterfaceImpl::getTxMutex(uint32_t queue) { return mTxQueues.at(queue)->getLockFlag(); }
SpinFlag& PhysicalInterfaceImpl::getRxMutex(uint32_t queue) { return mRxQueues.at(queue)->getFlag(); }

// One factory serves every interface in the process. It is made on first use, and C++ guarantees
// that this construction runs once even when threads race to it.
Stack::PacketBufferFactory& PhysicalInterfaceImpl::getPacketBufferFactory() {
  static Stack::PacketBufferFactory_Default factory;
  return factory;
}

// at() throws std::out_of_range for a queue that does not exist.
RxSegmentPool& PhysicalInterfaceImpl::getRxSegmentPool(int rxQueue, int worker) {
  return mRxQueues.at(static_cast<size_t>(rxQueue))->getRxSegmentPool(worker);
}

uint64_t PhysicalInterfaceImpl::getMaximumSpeed() const {
  const uint64_t link = getLinkSpeed();
  // A descriptor speed of 0 means no cap; otherwise the cap is the same Mb/s conversion that start
  // uses.
  if (mDescriptor.speed == 0) return link;
  return std::min<uint64_t>(link, mDescriptor.speed * 1000000);
}

void PhysicalInterfaceImpl::allocateBandwidth(double bitsPerNanosecond) {
  // The balance may go below zero; isOverallocated reports that case instead of refusing the
  // allocation.
  std::lock_guard<SpinFlag> guard(mBandwidthFlag);
  mAvailableBandwidth -= bitsPerNanosecond;
}

void PhysicalInterfaceImpl::deallocateBandwidth(double bitsPerNanosecond) {
  std::lock_guard<SpinFlag> guard(mBandwidthFlag);
  mAvailableBandwidth += bitsPerNanosecond;
}

bool PhysicalInterfaceImpl::isOverallocated() {
  std::lock_guard<SpinFlag> guard(mBandwidthFlag);
  return mAvailableBandwidth < 0;
}

void PhysicalInterfaceImpl::send_later_stack(TxLock& lock, uint32_t queue, Stack::Packet& packet,
                                             int vlan, TxSnapshot& snapshot, TimePoint now) {
  do_send_later_stack(lock, queue, packet, vlan, snapshot, now);
}

// On a trunk the frame's tag room holds its 802.1Q tag: rotating the first 16
// bytes moves the MAC addresses in front of it for the send, and back after.
template <typename Send>
void PhysicalInterfaceImpl::send_with_trunk_tag(TxPacket& packet, Send send) {
  // A frame shorter than 12 bytes cannot hold the two MAC addresses that the rotation moves, so it
  // is sent as it is.
  if (!isTrunk() || !packet.hasTagRoom() || packet.getSize() < 12) {
    send();
    return;
  }
  packet.spliceTagIn();
  send();
  packet.spliceTagOut();
}

void PhysicalInterfaceImpl::send_later_prepared(TxLock& lock, uint32_t queue, TxPacket& packet,
                                                TxSnapshot& snapshot, TimePoint now) {
  // Offload work is emulated in software before the tag is spliced in, so it runs on the frame as
  // it was built.
  if (packet.hasOffloadWork()) packet.emulateOffloadFeatures();
  send_with_trunk_tag(packet, [&] { do_send_later(lock, queue, packet, snapshot, now); });
}

void PhysicalInterfaceImpl::send_later_n(TxLock& lock, uint32_t queue, TxPacket& packet,
                                         TxSnapshot& snapshot, TimePoint now) {
  if (packet.hasOffloadWork()) packet.emulateOffloadFeatures();
  send_with_trunk_tag(packet, [&] { do_send_later_n(lock, queue, packet, snapshot, now); });
}

// These trampolines match the ThreadEntry signature that launch_thread takes; the argument is the
// interface that start passes in.
int PhysicalInterfaceImpl::RunRxThread(void* interface, int core, uint32_t queue, TimePoint start) {
  static_cast<PhysicalInterfaceImpl*>(interface)->run_rx_thread(core, queue, start);
  return 0;
}

int PhysicalInterfaceImpl::RunTxThread(void* interface, int core, uint32_t queue, TimePoint start) {
  static_cast<PhysicalInterfaceImpl*>(interface)->run_tx_thread(core, queue, start);
  return 0;
}

void PhysicalInterfaceImpl::run_tx_thread(int core, uint32_t q, TimePoint start) {
  NameThread(mName, "Tx", q);
  PinThread(core);
  // Each transmit thread draws from the shared master bucket through its own slave, which holds
  // one of txcores.size() shares.
  SlaveTokenBucket slave(mMasterTokenBucket, static_cast<uint32_t>(mCPUConfig.txcores.size()));
  TxBatch batch(*this, q, slave);
  TxQueue& queue = *mTxQueues[q];
  TxSnapshot snapshot;
  // Snapshot boundaries are fixed relative to start and advance by exactly one second each time,
  // so a late pass does not shift the boundaries that follow.
  int64_t nextSnapshot = NanosSinceEpoch(start) + kSecond;
  // Everything that hands a transmit thread work notifies it.
  IdleBackoff backoff(isCoreShared(core), true);
  PrepareForBackOff(backoff);
  ThreadWaker& waker = getTxWaker(q);
  for (;;) {
    const uint64_t passStart = Ticks();
    if (isFinalized()) break;
    const uint32_t epoch = waker.epoch();  // before the pass looks for work
    TimePoint now = SystemNow();
    if (NanosSinceEpoch(now) >= nextSnapshot) {
      {
        // The stack thread's counts for this queue are folded in and reset under the big lock, so
        // each count is reported in exactly one snapshot.
        TxBigLock bigLock(queue);
        TxSnapshot& sentByStack = queue.getStackThreadSnapshot(bigLock);
        snapshot.add(sentByStack);
        sentByStack = TxSnapshot();
      }
      queue.getSnapshotRing().push(snapshot);
      snapshot = TxSnapshot();
      nextSnapshot += kSecond;
    }
    // When the slave's tokens run out, it refills from the master under the master's flag.
    if (!slave.allows()) {
      // A failed try_lock means another thread held the flag; the time is read again after the
      // wait, so the refill uses the moment the lock was won.
      if (!mMasterTokenBucket.mFlag.try_lock()) {
        mMasterTokenBucket.mFlag.lock();
        now = SystemNow();
      }
      mMasterTokenBucket.refill(NanosSinceEpoch(now));
      const bool took = slave.take_share();
      mMasterTokenBucket.mFlag.unlock();
      // With no share, the pass ends without taking the queue's locks. Without back-off the thread
      // spins straight into the next pass.
      if (!took) {
        if (backoff.isEnabled()) std::this_thread::yield();  // the share refills meanwhile
        continue;
      }
    }
    TxBigLock bigLock(queue);
    // With no active context there is nothing to send, so the thread backs off at most until the
    // next snapshot is due.
    if (queue.getActiveContexts().empty()) {
      bigLock.unlock();
      backoff.onInactive(waker, epoch, nextSnapshot - SystemNanosNow());
      continue;
    }
    TxLock lock(queue);
    const TimePoint now2 = SystemNow();
    uint64_t passFrames = 0;
    bool more = slave.allows();
    // Each round visits every active context once, in next_active_context order. Rounds stop when
    // the slave's tokens run out, when a whole round sends no frame, or when no context is left
    // active.
    while (more) {
      const size_t contexts = queue.getActiveContexts().size();
      uint32_t roundFrames = 0;
      for (size_t i = 0; i < contexts && more; ++i) {
        if (queue.getActiveContexts().empty()) break;
        roundFrames += queue.next_active_context().consume(lock, batch, snapshot, now2);
        more = slave.allows();
      }
      passFrames += roundFrames;
      more = more && roundFrames != 0 && !queue.getActiveContexts().empty();
    }
    // Only an idle pass with back-off asks for the earliest time a context has frames due; the
    // maximum value leaves the wake time set by the snapshot alone.
    const int64_t due = passFrames == 0 && backoff.isEnabled() ? queue.next_due_time(lock)
                                                               : std::numeric_limits<int64_t>::max();
    // Counted while both are held: every visit from here on is another thread's.
    const std::uint32_t visits = lock.flag()->getVisits() + bigLock.flag()->getVisits();
    // The transmit lock is released before the flush, while the big lock is still held around it.
    bool waited = lock.unlock_reporting_waiters();
    flush(q, snapshot);
    snapshot.mPassFrames += passFrames;
    waited = bigLock.unlock_reporting_waiters() || waited;
    snapshot.mTotalCycles += Ticks() - passStart;
    if (passFrames == 0) ++snapshot.mIdlePasses;
    // The visit count taken while both locks were held lets LetWaiterIn tell whether a waiting
    // thread has had its turn.
    if (waited) LetWaiterIn(*lock.flag(), *bigLock.flag(), visits);
    if (passFrames != 0) {
      backoff.onWork();
    } else if (backoff.isEnabled()) {
      // The snapshot of the second is due as well; a context with frames waiting is due now.
      const int64_t wake = std::min(due, nextSnapshot);
      const int64_t now = SystemNanosNow();
      // A wake time that has already passed gives a sleep of zero.
      backoff.onIdle(waker, epoch, wake <= now ? 0 : wake - now);
    }
  }
}

namespace {

// Hands each active interface's batch for one side to this queue's context for that interface. An
// interface with no context on this queue is skipped, and its frames there are not delivered.
template <typename Process>
void Deliver(RxQueue& queue, RxBatch::RxInterfaceBatches& side, Process process) {
  for (uint32_t index : side.mActiveIndices) {
    RxContext* context = queue.findRxContext(index);
    if (!context) continue;
    process(*context, side.mBatches[index]);
  }
}

// The first pass sets both min and max. After that an else-if is enough, since a value below the
// min can never also be above the max.
void AccountPass(RxSnapshot& snapshot, uint64_t cycles) {
  if (snapshot.mLoopPasses == 0) {
    snapshot.mLoopCyclesMin = snapshot.mLoopCyclesMax = cycles;
  } else if (cycles < snapshot.mLoopCyclesMin) {
    snapshot.mLoopCyclesMin = cycles;
  } else if (cycles > snapshot.mLoopCyclesMax) {
    snapshot.mLoopCyclesMax = cycles;
  }
  ++snapshot.mLoopPasses;
  snapshot.mLoopCycles += cycles;
}

}  // namespace

void PhysicalInterfaceImpl::run_rx_thread(int core, uint32_t q, TimePoint start) {
  NameThread(mName, "Rx", q);
  PinThread(core);
  RxQueue& queue = *mRxQueues[q];
  // The batch holds one slot per interface, indexed by interface number, which Deliver looks up.
  RxBatch batch(getInterfaceCount());
  RxSnapshot snapshot;
  int64_t boundary = NanosSinceEpoch(start) + kSecond;
  IdleBackoff backoff(isCoreShared(core), wakesReceiveThreads());
  PrepareForBackOff(backoff);
  ThreadWaker& waker = getRxWaker(q);
  for (;;) {
    const uint64_t passStart = Ticks();
    if (isFinalized()) {
      // The last pass is counted, but the snapshot holding it is not pushed after the loop ends.
      AccountPass(snapshot, Ticks() - passStart);
      break;
    }
    const TimePoint now = SystemNow();
    if (NanosSinceEpoch(now) >= boundary) {
      // Segment statistics are taken first so that they are part of the pushed snapshot;
      // clear_interval then begins the next second.
      queue.take_segment_statistics(snapshot);
      queue.getSnapshotRing().push(snapshot);
      snapshot.clear_interval();
      boundary += kSecond;
    }
    const uint64_t workStart = Ticks();
    const uint32_t epoch = waker.epoch();  // before the back end looks for frames
    batch.reset();
    do_receive_batch(q, batch, snapshot, now);
    // With no frames, the contexts are checked under RxLock. No active context means an inactive
    // back-off; otherwise the pass counts as a yield and backs off idle. Either way the back-off
    // ends by the next boundary at the latest.
    if (batch.mFrameCount == 0) {
      RxLock lock(queue);
      const bool idle = !queue.hasActiveContexts();
      snapshot.mPassCycles += Ticks() - workStart;
      lock.unlock();
      if (idle) {
        backoff.onInactive(waker, epoch, boundary - SystemNanosNow());
      } else {
        ++snapshot.mYields;
        backoff.onIdle(waker, epoch, boundary - SystemNanosNow());
      }
    } else {
      backoff.onWork();
      snapshot.mFrames += batch.mFrameCount;
      snapshot.mWireBytes += batch.mWireBytes;
      ++snapshot.mReceiveCalls;
      snapshot.mLargestBatch = std::max<uint64_t>(snapshot.mLargestBatch, batch.mFrameCount);
      const uint64_t lockStart = Ticks();
      RxLock lock(queue);
      // With no active context, or while quiesced, the received batch is not delivered and the
      // thread sleeps for one millisecond.
      if (!queue.hasActiveContexts() || isQuiesced()) {
        snapshot.mPassCycles += Ticks() - workStart;
        lock.unlock();
        SleepOneMillisecond();
      } else {
        const TimePoint delivery = SystemNow();
        // Multicast is delivered before unicast, all under one RxLock and with one delivery time.
        Deliver(queue, batch.mMulticast, [&](RxContext& context, const RxInterfaceBatch& side) {
          context.process_multicast_batch(lock, side, delivery);
        });
        Deliver(queue, batch.mUnicast, [&](RxContext& context, const RxInterfaceBatch& side) {
          context.process_unicast_batch(lock, side, delivery);
        });
        lock.unlock();
        const uint64_t end = Ticks();
        snapshot.mPassCycles += end - workStart;
        // Delivery cycles are counted from before the lock was taken, so they include the wait for
        // it.
        snapshot.mDeliveryCycles += end - lockStart;
        // A batch of fewer than 32 frames also counts as a yield, as an empty pass with active
        // contexts does.
        if (batch.mFrameCount < 32) ++snapshot.mYields;
      }
    }
    AccountPass(snapshot, Ticks() - passStart);
  }
}

void PhysicalInterfaceImpl::printStats() {
  if (!mStarted) return;
  // A kind is ready only when every one of its queues has a snapshot waiting; a kind with no
  // queues is never ready.
  const bool txReady = !mTxQueues.empty() &&
                       std::all_of(mTxQueues.begin(), mTxQueues.end(),
                                   [](auto& queue) { return queue->getSnapshotRing().ready(); });
  const bool rxReady = !mRxQueues.empty() &&
                       std::all_of(mRxQueues.begin(), mRxQueues.end(),
                                   [](auto& queue) { return queue->getSnapshotRing().ready(); });
  // Either kind being ready is enough to go on, and then one snapshot is popped from every queue
  // of both kinds.
  if (!txReady && !rxReady) return;
  std::vector<RxSnapshot> rx(mRxQueues.size());
  std::vector<TxSnapshot> tx(mTxQueues.size());
  for (size_t i = 0; i < mRxQueues.size(); ++i) mRxQueues[i]->getSnapshotRing().pop(rx[i]);
  for (size_t i = 0; i < mTxQueues.size(); ++i) mTxQueues[i]->getSnapshotRing().pop(tx[i]);
  // Without queues of a kind its NIC counters go nowhere.
  RxSnapshot spareRx;
  TxSnapshot spareTx;
  // The port-wide NIC counters go into the first queue's snapshot of each kind.
  get_nic_stats(rx.empty() ? spareRx : rx.front(), tx.empty() ? spareTx : tx.front());
  // Transmit queues are printed before receive queues, each with its queue index.
  for (size_t j = 0; j < tx.size(); ++j) tx[j].print_stats(mName, static_cast<int>(j));
  for (size_t j = 0; j < rx.size(); ++j) rx[j].print_stats(mName, static_cast<int>(j));
}

}  // namespace Calverin
