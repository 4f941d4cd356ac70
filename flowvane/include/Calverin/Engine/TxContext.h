#pragma once

#include <Calverin/InterfaceConfig.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Engine/TokenBucket.h>
#include <Calverin/Engine/WireOverhead.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace Calverin {

class FlowvanePort;
class PacketDump;
class PhysicalInterfaceImpl;
class Stream;
class TxBigLock;
class TxLock;
class TxPacketSource;
class TxQueue;
class ThreadWaker;
struct TxBatch;
struct TxSnapshot;

// What one transmit queue sends through one traffic interface: the streams
// and the stack packets of its ports, paced by a bucket for all of it and
// one for the stack packets. Active while it has a stream or a port.
class TxContext {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  TxContext(TxQueue& queue, uint32_t queueId, const InterfaceConfig& config);
  ~TxContext();

  void addStream(TxBigLock& lock, Stream& stream);
  void removeStream(TxBigLock& lock, Stream& stream);
  void addPacketSource(TxBigLock& lock, TxPacketSource& source);
  void removePacketSource(TxBigLock& lock, TxPacketSource& source);
  // A traffic port sends its stack's packets through here (std::bad_cast
  // for a port that is not a FlowvanePortImpl).
  void addFlowvanePort(TxBigLock& lock, FlowvanePort& port);
  void removeFlowvanePort(TxBigLock& lock, FlowvanePort& port);
  // Dumps see every frame sent; they do not make the context active.
  void addPacketDump(TxBigLock& lock, PacketDump& dump);
  void removePacketDump(TxBigLock& lock, PacketDump& dump);

  // One visit of the transmit thread; answers the frames it sent.
  uint32_t consume(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2);
  // For a port's stack thread: sends the leading packets at once and removes them when the
  // queue's transmit thread backs off on a shared core, is between passes, and nothing of the
  // context waits to go before them, so that an answer needs no wake-up of that thread. Paced
  // as the thread paces; what is left is for the thread. Answers the bytes sent.
  uint32_t send_from_stack_thread(std::vector<Stack::Packet>& packets);
  // Whether send_from_stack_thread may send at all: decided by the core plan, once.
  bool sendsFromStackThread() const { return mStackThreadSends; }
  // For a source whose queue was empty and is not: the transmit thread takes its packets at
  // its next visit. Any thread; a source the context no longer takes is ignored.
  void markReady(TxPacketSource& source);
  // When the context next has something to send (ns since the epoch): at once while stack
  // packets wait, else when its first stream is due; the largest value when nothing is.
  int64_t next_due_time(TxLock& lock) const;
  // Wakes the queue's transmit thread when it sleeps; for whoever hands the context work.
  ThreadWaker& getWaker() { return mWaker; }

  uint32_t getQueueId() const { return mQueueId; }
  uint32_t getVLANId() const { return mVLANId; }
  double getRate() const { return mRate; }
  double getStackRate() const { return mStackRate; }
  // The stream controllers lower the stack rate while their streams run.
  void setStackRate(double bitsPerNanosecond);
  uint32_t getSendBufferSize() const { return mSendBufferSize.load(); }
  std::atomic<uint32_t>& getSendBufferSizeCounter() { return mSendBufferSize; }
  TokenBucket& getContextBucket() { return mContextBucket; }
  TokenBucket& getStackBucket() { return mStackBucket; }
  const std::vector<Stream*>& getStreams() const { return mStreams; }
  TxQueue& getTxQueue() { return mQueue; }

 private:
  bool isIdle() const { return mSources.empty() && mStreams.empty(); }
  void send_stack_packets(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2,
                          uint32_t& sent);
  // Sends one stack packet, shown to the dumps, counted and charged to the context's buckets;
  // answers its bytes on the wire.
  uint64_t send_stack_packet(TxLock& lock, Stack::Packet& packet, const std::vector<PacketDump*>* dumps,
                             TxSnapshot& snapshot, TimePoint now2);
  void release_send_buffer();
  // A stack packet's bytes on the wire: preamble, gap and check sequence, and its VLAN tag.
  uint64_t wire_bytes(uint32_t length) const { return length + kFrameWireOverhead + (mVLANId != 0 ? 4u : 0u); }

  TxQueue& mQueue;
  PhysicalInterfaceImpl& mInterface;
  uint32_t mQueueId;
  ThreadWaker& mWaker;
  uint32_t mVLANId;
  uint32_t mStackExtraBytes;
  // Only where the transmit thread backs off on a shared core: waking it costs more than the
  // send. One polling on a core of its own takes the answers at once, and sending them from
  // there keeps the stack thread's core free of the peer that a reply wakes (the kernel wakes
  // it on the sending core, where it then runs while the next frame waits for the stack).
  bool mStackThreadSends;
  std::vector<TxPacketSource*> mSources;
  // The sources with packets queued, in the order they became ready: a visit takes only these,
  // so that its cost does not grow with the number of idle ports.
  mutable SpinFlag mReadyFlag;
  std::vector<TxPacketSource*> mReady;
  std::vector<TxPacketSource*> mTaking;  // the ready sources of the visit under way
  std::vector<Stream*> mStreams;
  std::vector<PacketDump*> mPacketDumps;
  std::vector<Stack::Packet> mSendBuffer;
  uint32_t mSendBufferPosition = 0;
  std::atomic<uint32_t> mSendBufferSize{0};
  double mRate;
  double mStackRate;
  TokenBucket mContextBucket;
  TokenBucket mStackBucket;
};

}  // namespace Calverin
