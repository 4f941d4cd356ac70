/*
 * Holds one interface's streams and stack packet sources on one transmit queue, and paces them
 * with a context token bucket plus a separate stack bucket. Streams and sources join and leave
 * under TxBigLock. The context asks its TxQueue to list it as active when the first one arrives,
 * and to drop it when the last one leaves. The transmit thread calls consume under TxLock: streams
 * go first in rotated order, then at most two stack packets per visit from a send buffer filled by
 * sources marked ready. Sources call markReady from other threads, so mReady has its own spin
 * flag; send_from_stack_thread lets the stack send directly when it shares the transmit core.
 */
#include <Calverin/Engine/TxContext.h>

#include <Calverin/Engine/EraseListed.h>
#include <Calverin/Engine/FlowvanePortImpl.h>
#include <Calverin/Engine/MasterTokenBucket.h>
#include <Calverin/Engine/PacketDump.h>
#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/TxBatch.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxPacketSource.h>
#include <Calverin/Engine/TxQueue.h>
#include <Calverin/Engine/TxSnapshot.h>
#include <Calverin/Engine/WireOverhead.h>
#include <Calverin/Time/Nanoseconds.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>
#include <mutex>

namespace Calverin {
namespace {

// Caps the stack packets sent per consume call, so a full send buffer is spread over several
// visits.
constexpr unsigned kStackPacketsPerVisit = 2;

// Trunk contexts take 0.9999 of the configured speed divided by 1000, so a speed of 10000 gives
// 9.9999. Other contexts take the interface maximum divided by 1e9, so 10000000000 gives 10.
double ContextRate(PhysicalInterfaceImpl& interface, const InterfaceConfig& config) {
  if (interface.isTrunk()) return static_cast<double>(config.speed) * 0.9999 / 1000;
  return static_cast<double>(interface.getMaximumSpeed()) / 1000000000.0;
}

}  // namespace

TxContext::TxContext(TxQueue& queue, uint32_t queueId, const InterfaceConfig& config)
    : mQueue(queue),
      mInterface(queue.getInterface()),
      mQueueId(queueId),
      mWaker(mInterface.getTxWaker(queueId)),
      mVLANId(config.untagged != 0
                  ? 0
                  : config.portIndex + static_cast<uint32_t>(mInterface.getInterfaceOffset()) + 2),
      mStackExtraBytes(mVLANId == 0 ? 4 : 0),
      mStackThreadSends(mInterface.isCoreShared(mInterface.getPortLocalCPUConfig().txcores.at(queueId))),
      mRate(ContextRate(mInterface, config)),
      mStackRate(mRate),
      mContextBucket(mRate),
      mStackBucket(mStackRate) {
  // Room for 64 stack packets up front, so early refills of the send buffer need not grow it.
  mSendBuffer.reserve(64);
}

TxContext::~TxContext() = default;

// The bucket is rebuilt at the new rate, so whatever state the old stack bucket held is discarded.
void TxContext::setStackRate(double bitsPerNanosecond) {
  mStackRate = bitsPerNanosecond;
  mStackBucket = TokenBucket(mStackRate);
}

// wasIdle is read before the push, so the queue hears of this context only on the change from idle
// to busy. The stream gets this context's waker.
void TxContext::addStream(TxBigLock& lock, Stream& stream) {
  const bool wasIdle = isIdle();
  mStreams.push_back(&stream);
  stream.setWaker(&mWaker);
  if (wasIdle) mQueue.addActiveContext(lock, *this);
}

// The context leaves the queue's active list only once isIdle reports nothing left after the
// erase.
void TxContext::removeStream(TxBigLock& lock, Stream& stream) {
  EraseListed(mStreams, &stream);
  stream.setWaker(nullptr);
  if (isIdle()) mQueue.removeActiveContext(lock, *this);
}

// mInTxContext is set under mReadyFlag, the same flag markReady reads it under. Pending bytes from
// before the join are queued at once.
void TxContext::addPacketSource(TxBigLock& lock, TxPacketSource& source) {
  const bool wasIdle = isIdle();
  mSources.push_back(&source);
  {
    std::lock_guard<SpinFlag> guard(mReadyFlag);
    source.mInTxContext = true;
    // Packets queued while another context took them (or none) are taken from here on.
    if (source.getPendingBytes() != 0) mReady.push_back(&source);
  }
  if (wasIdle) mQueue.addActiveContext(lock, *this);
}

// Clearing mInTxContext and purging mReady under the flag keeps markReady from re-adding the
// source after it leaves. When the last source goes, unsent buffered stack packets are dropped,
// and the context leaves the active list only if it also has no streams.
void TxContext::removePacketSource(TxBigLock& lock, TxPacketSource& source) {
  EraseListed(mSources, &source);
  {
    std::lock_guard<SpinFlag> guard(mReadyFlag);
    source.mInTxContext = false;
    mReady.erase(std::remove(mReady.begin(), mReady.end(), &source), mReady.end());
  }
  if (mSources.empty()) {
    release_send_buffer();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (mStreams.empty()) mQueue.removeActiveContext(lock, *this);
  }
}

// A reference dynamic_cast, so a port that is not a FlowvanePortImpl throws std::bad_cast.
void TxContext::addFlowvanePort(TxBigLock& lock, FlowvanePort& port) {
  addPacketSource(lock, dynamic_cast<FlowvanePortImpl&>(port));
}

void TxContext::removeFlowvanePort(TxBigLock& lock, FlowvanePort& port) {
  removePacketSource(lock, dynamic_cast<FlowvanePortImpl&>(port));
}

// Dumps change only under the big lock; consume hands the list to each batch, or null when it is
// empty.
void TxContext::addPacketDump(TxBigLock&, PacketDump& dump) { mPacketDumps.push_back(&dump); }

void TxContext::removePacketDump(TxBigLock&, PacketDump& dump) {
  EraseListed(mPacketDumps, &dump);
}

// Position and byte count reset with the vector, so next_due_time and send_stack_packets see an
// empty buffer.
void TxContext::release_send_buffer() {
  mSendBuffer.clear();  // each entry drops its buffer reference
  mSendBufferPosition = 0;
  mSendBufferSize.store(0);
}

// Returns the frames sent. Rotation turns [A,B,C] into [B,C,A]. The loop stops early once the
// context bucket or the batch's slave bucket refuses. On a quiesced interface streams are skipped
// but stack packets still go.
uint32_t TxContext::consume(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2) {
  mContextBucket.refill(NanosSinceEpoch(now2));
  batch.mContextBucket = &mContextBucket;
  batch.mPacketDumps = mPacketDumps.empty() ? nullptr : &mPacketDumps;
  // Each stream takes its turn at the head of the list.
  if (mStreams.size() >= 2) std::rotate(mStreams.begin(), mStreams.begin() + 1, mStreams.end());
  uint32_t sent = 0;
  const size_t streams = mInterface.isQuiesced() ? 0 : mStreams.size();
  for (size_t i = 0; i < streams; ++i) {
    if (!mContextBucket.allows()) return sent;
    sent += mStreams[i]->consume(lock, batch, snapshot, now2);
    if (!batch.mSlave.allows()) return sent;
  }
  send_stack_packets(lock, batch, snapshot, now2, sent);
  return sent;
}

// A source marked while detached is not queued; addPacketSource picks it up later if it still has
// pending bytes.
void TxContext::markReady(TxPacketSource& source) {
  std::lock_guard<SpinFlag> guard(mReadyFlag);
  if (source.mInTxContext) mReady.push_back(&source);
}

// int64 min means due now: buffered packets remain unsent or a source is ready. int64 max means
// nothing is due, as on a quiesced interface or with no streams. Otherwise the result is the
// earliest stream due time.
int64_t TxContext::next_due_time(TxLock&) const {
  constexpr int64_t kNow = std::numeric_limits<int64_t>::min();
  if (mSendBufferPosition < mSendBuffer.size()) return kNow;
  {
    std::lock_guard<SpinFlag> guard(mReadyFlag);
    if (!mReady.empty()) return kNow;
  }
  int64_t due = std::numeric_limits<int64_t>::max();
  if (mInterface.isQuiesced()) return due;  // its streams send no more
  for (const Stream* stream : mStreams) due = std::min(due, stream->getNextDueTime());
  return due;
}

// The buffer is refilled only once empty. The flag is held just for the swap, and sources fill the
// buffer outside it while their bytes are added to mSendBufferSize. Each packet needs the batch,
// context and stack buckets to allow it, and reaching the end of the buffer releases it.
void TxContext::send_stack_packets(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot,
                                   TimePoint now2, uint32_t& sent) {
  if (mSendBuffer.empty()) {
    {
      std::lock_guard<SpinFlag> guard(mReadyFlag);
      if (mReady.empty()) return;
      mTaking.swap(mReady);
    }
    // Sources leave and join only under the big lock, which the visit holds.
    for (TxPacketSource* source : mTaking) mSendBufferSize.fetch_add(source->consume_impl(lock, mSendBuffer, now2));
    mTaking.clear();
    // Ready sources may have yielded no packets.
    if (mSendBuffer.empty()) return;
  }
  mStackBucket.refill(NanosSinceEpoch(now2));
  for (unsigned i = 0; i < kStackPacketsPerVisit; ++i) {
    if (mSendBufferPosition == mSendBuffer.size()) {
      release_send_buffer();
      return;
    }
    if (!batch.mSlave.allows() || !mContextBucket.allows() || !mStackBucket.allows()) return;
    // The position advances before the send, and the slot is left moved-from.
    Stack::Packet packet = std::move(mSendBuffer[mSendBufferPosition++]);
    mSendBufferSize.fetch_sub(static_cast<uint32_t>(packet.size()));
    batch.mSlave.charge(static_cast<int64_t>(send_stack_packet(lock, packet, batch.mPacketDumps, snapshot, now2)));
    ++sent;
  }
}

// Offers the frame and its classification to any dumps, counts it in the snapshot and sends it
// with this context's VLAN. Both buckets are charged the length plus kFrameWireOverhead, and the
// stack bucket also mStackExtraBytes. Returns the wire bytes that send_stack_packets charges to
// the batch.
uint64_t TxContext::send_stack_packet(TxLock& lock, Stack::Packet& packet, const std::vector<PacketDump*>* dumps,
                                      TxSnapshot& snapshot, TimePoint now2) {
  const uint32_t length = static_cast<uint32_t>(packet.size());
  if (dumps) {
    const PacketInfo info = ClassifyFrame(packet.data(), length);
    for (PacketDump* dump : *dumps) dump->offer(packet.data(), length, info);
  }
  const uint64_t wire = wire_bytes(length);
  ++snapshot.mFrames;
  snapshot.mWireBytes += wire;
  mInterface.send_later_stack(lock, mQueueId, packet, static_cast<int>(mVLANId), snapshot, now2);
  mContextBucket.charge(static_cast<double>(length + kFrameWireOverhead));
  mStackBucket.charge(static_cast<double>(length + kFrameWireOverhead) + mStackExtraBytes);
  return wire;
}

// Returns the payload bytes sent, or 0. Sent packets are erased from the front of packets, so the
// caller keeps the ones that did not go.
uint32_t TxContext::send_from_stack_thread(std::vector<Stack::Packet>& packets) {
  if (!mStackThreadSends || packets.empty() || mInterface.isFinalized()) return 0;
  // Never waits: a held lock means the thread is in a pass and takes the packets itself.
  SpinFlag& bigFlag = mQueue.getBigLockFlag();
  if (!bigFlag.try_lock()) return 0;
  TxBigLock bigLock(bigFlag, std::adopt_lock);
  SpinFlag& flag = mQueue.getLockFlag();
  // Returning here lets the adopted TxBigLock release the big flag.
  if (!flag.try_lock()) return 0;
  TxLock lock(flag, std::adopt_lock);
  // Streams share the thread's passes with the stack packets; packets handed over before
  // these go first.
  if (!mStreams.empty() || mSendBufferPosition != mSendBuffer.size()) return 0;
  const TimePoint now = std::chrono::system_clock::now();
  const int64_t nanoseconds = NanosSinceEpoch(now);
  mContextBucket.refill(nanoseconds);
  mStackBucket.refill(nanoseconds);
  MasterTokenBucket& master = mInterface.getMasterTokenBucket();
  TxSnapshot& snapshot = mQueue.getStackThreadSnapshot(bigLock);
  const std::vector<PacketDump*>* dumps = mPacketDumps.empty() ? nullptr : &mPacketDumps;
  uint32_t bytes = 0;
  size_t sent = 0;
  // Stops at the first packet refused by the context, stack or master bucket. The master bucket is
  // charged wire bytes under its own flag because the transmit threads draw on it too.
  for (; sent < packets.size(); ++sent) {
    if (!mContextBucket.allows() || !mStackBucket.allows()) break;
    {
      // The line's share that the transmit threads take from the master bucket.
      std::lock_guard<SpinFlag> guard(master.mFlag);
      master.refill(nanoseconds);
      if (!master.allows()) break;
      master.charge(static_cast<double>(wire_bytes(static_cast<uint32_t>(packets[sent].size()))));
    }
    bytes += static_cast<uint32_t>(packets[sent].size());
    send_stack_packet(lock, packets[sent], dumps, snapshot, now);
  }
  if (sent == 0) return 0;
  packets.erase(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(sent));
  // As the thread does: controllers waiting for the TxLock get in while the NIC takes the burst.
  lock.unlock();
  // The big lock stays held through the flush and is released when bigLock goes out of scope.
  mInterface.flush(mQueueId, snapshot);
  return bytes;
}

}  // namespace Calverin
