/*
 * Unit tests cover the transmit engine's parts: token bucket rates and caps, the lock types' error
 * rules, how trunk and non-trunk interfaces spread their contexts over transmit queues, bandwidth
 * accounting, interface names and the statistics line. A recording interface is started without
 * threads, so a test can call a context's consume directly under its queue's lock, as one transmit
 * pass would. Packet sources stand in for ports: queuing into an empty source marks it ready on
 * its context, which is how a visit finds work without looking at idle ports. The stack-thread
 * tests check when send_from_stack_thread sends answers itself and when it hands them all back.
 */
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/SlaveTokenBucket.h>
#include <Calverin/Stack/PacketBufferFactory_Default.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxPacketSource.h>
#include <Calverin/Engine/TxQueue.h>

#include "LogCapture.h"
#include "RecordingInterface.h"

#include <gtest/gtest.h>

#include <memory>

#include <limits>

#include <system_error>

namespace Calverin {
namespace {

using namespace Testing;

// 9.95 Gbit/s is 1.24375 bytes per nanosecond. The capacity holds 16 µs of that, 19900 bytes, and
// each of three slaves gets a third, 6633 rounded down.
TEST(TokenBucketTest, RatesCapacityAndShares) {
  MasterTokenBucket master;
  master.reset(9.95);  // 10 Gbit/s at 99.5 %
  EXPECT_DOUBLE_EQ(1.24375, master.mRate);
  EXPECT_DOUBLE_EQ(19900, master.mCapacity);
  EXPECT_EQ(0, master.mTokens);
  SlaveTokenBucket slave(master, 3);
  EXPECT_EQ(6633u, slave.mShare);

  TokenBucket bucket(8.0);  // one byte per nanosecond
  bucket.refill(1000);
  EXPECT_DOUBLE_EQ(1000, bucket.mTokens);
  bucket.refill(100000);  // never above 16 microseconds' worth
  EXPECT_DOUBLE_EQ(16000, bucket.mTokens);
  // Charging 16100 takes the bucket to −100, where it no longer allows sending; 50 ns later it
  // stands at −50.
  bucket.charge(16100);
  EXPECT_FALSE(bucket.allows());
  bucket.refill(100050);
  EXPECT_DOUBLE_EQ(-50, bucket.mTokens);
  bucket.refill(100040);  // time going back adds nothing
  EXPECT_DOUBLE_EQ(-50, bucket.mTokens);
  // The last update keeps the later time.
  EXPECT_EQ(100050, bucket.mLastUpdate);
}

// TxLock follows std::unique_lock's error rules: locking it again reports a would-be deadlock, and
// unlocking it when not held is not permitted. A big lock that adopts a held flag releases it when
// it ends.
TEST(LockTest, UniqueLockErrors) {
  SpinFlag flag;
  TxLock lock(flag);
  EXPECT_TRUE(flag.is_locked());
  try {
    lock.lock();
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::errc::resource_deadlock_would_occur, e.code());
  }
  lock.unlock();
  EXPECT_FALSE(flag.is_locked());
  try {
    lock.unlock();
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::errc::operation_not_permitted, e.code());
  }
  flag.lock();
  { TxBigLock adopted(flag, std::adopt_lock); }
  EXPECT_FALSE(flag.is_locked());
}

// A recording interface whose queues exist without threads.
struct StartedRecording : RecordingInterface {
  // Starting at construction makes the queues and contexts exist; the destructor finalizes the
  // interface.
  StartedRecording(const InterfaceDescriptor& d, const PortLocalCPUConfig& c) : RecordingInterface(d, c) {
    start(std::chrono::system_clock::now());
  }
  ~StartedRecording() override { finalize(); }
};

// One configured port per interface, port index i, all at the same speed.
InterfaceDescriptor TrunkDescriptor(unsigned interfaces, uint64_t speed = 1000) {
  InterfaceDescriptor d;
  d.name = "enp1s0f0";
  d.type = Trunk;
  for (unsigned i = 0; i < interfaces; ++i) {
    InterfaceConfig c;
    c.portIndex = i;
    c.speed = speed;
    d.configs.push_back(c);
  }
  return d;
}

// Core lists of the given lengths, every entry −1.
PortLocalCPUConfig Cores(unsigned tx, unsigned rx) {
  PortLocalCPUConfig c;
  c.txcores.assign(tx, -1);
  c.rxcores.assign(rx, -1);
  return c;
}

TEST(TxQueueTest, TrunkInterfacesSpreadOverQueues) {
  StartedRecording ten(TrunkDescriptor(10), Cores(3, 1));
  // Interface n lands on queue n mod 3, one context each.
  const std::vector<std::vector<uint32_t>> expected = {{0, 3, 6, 9}, {1, 4, 7}, {2, 5, 8}};
  for (uint32_t q = 0; q < 3; ++q) {
    for (uint32_t n = 0; n < 10; ++n) {
      const bool has = std::find(expected[q].begin(), expected[q].end(), n) != expected[q].end();
      EXPECT_EQ(has, ten.getTxQueue(q).findTxContext(n) != nullptr) << q << " " << n;
    }
  }
  EXPECT_EQ(&ten.getTxQueue(1).getTxContext(4), &ten.selectTxContext(4));
  EXPECT_EQ(1u, ten.getTxContexts(4).size());
  // The context of a tagged traffic interface sends with its port's VLAN.
  EXPECT_EQ(4u + 2u, ten.getTxQueue(1).getTxContext(4).getVLANId());
  // The context rate is 0.9999 of the configured 1000, divided by 1000.
  EXPECT_DOUBLE_EQ(1000 * 0.9999 / 1000, ten.getTxQueue(1).getTxContext(4).getRate());

  StartedRecording two(TrunkDescriptor(2), Cores(3, 1));
  // No context exists for an interface index beyond the two configured.
  EXPECT_EQ(nullptr, two.getTxQueue(2).findTxContext(2));
}

TEST(TxQueueTest, NonTrunkPortsTakeQueuesInTurn) {
  StartedRecording nic(NonTrunkDescriptor("enp2s0f0", 1000), Cores(3, 3));
  std::vector<TxContext*> picked;
  // Each call for the same port picks the next queue's context, wrapping after the third.
  for (int i = 0; i < 4; ++i) picked.push_back(&nic.selectTxContext(0));
  EXPECT_EQ(&nic.getTxQueue(0).getTxContext(0), picked[0]);
  EXPECT_EQ(&nic.getTxQueue(1).getTxContext(0), picked[1]);
  EXPECT_EQ(&nic.getTxQueue(2).getTxContext(0), picked[2]);
  EXPECT_EQ(picked[0], picked[3]);
  // Configured speed below the link: rates follow the smaller one.
  EXPECT_EQ(1000000000u, nic.getMaximumSpeed());
  // The master rate in bytes per nanosecond, times 8, is 0.995 Gbit/s: 99.5 % of the 1 Gbit/s
  // link.
  EXPECT_DOUBLE_EQ(0.995, nic.getMasterTokenBucket().mRate * 8);
  EXPECT_DOUBLE_EQ(1.0, picked[0]->getRate());
  EXPECT_EQ(0u, picked[0]->getVLANId());
}

// Allocations add up and deallocations subtract: 0.9 is within, 0.9 + 0.1 is reported as
// overallocated, and taking away 0.5 clears it.
TEST(PhysicalInterfaceTest, BandwidthAccountReportsOverallocation) {
  StartedRecording nic(NonTrunkDescriptor("enp3s0f0", 1000), Cores(1, 1));
  nic.allocateBandwidth(0.9);
  EXPECT_FALSE(nic.isOverallocated());
  nic.allocateBandwidth(0.1);
  EXPECT_TRUE(nic.isOverallocated());
  nic.deallocateBandwidth(0.5);
  EXPECT_FALSE(nic.isOverallocated());
}

// Names carry a counter per type. c, the trunk made after a, gets a's number plus one although a
// nontrunk was made in between. An unrecognised type is named "unknown".
TEST(PhysicalInterfaceTest, NamesCountPerType) {
  RecordingInterface a(TrunkDescriptor(1)), b(NonTrunkDescriptor("x")), c(TrunkDescriptor(1));
  InterfaceDescriptor odd = NonTrunkDescriptor("y");
  odd.type = static_cast<InterfaceType>(7);
  RecordingInterface d(odd);
  const int first = std::stoi(a.getName().substr(6));
  EXPECT_EQ("trunk-" + std::to_string(first + 1), c.getName());
  EXPECT_EQ(0u, b.getName().rfind("nontrunk-", 0));
  EXPECT_EQ("unknown", d.getName());
}

// Stack packets that a port queued for sending.
struct QueuedPackets : TxPacketSource {
  // Counts every read of the pending bytes, which is what the ready-port test sums.
  uint32_t getPendingBytes() const override {
    ++looks;
    return pending;
  }
  // Hands over every queued packet at once and returns their total bytes, resetting pending to
  // zero.
  uint32_t consume_impl(TxLock&, std::vector<Stack::Packet>& out, TxContext::TimePoint) override {
    ++fills;
    uint32_t bytes = 0;
    for (auto& p : packets) {
      bytes += static_cast<uint32_t>(p.size());
      out.push_back(std::move(p));
    }
    packets.clear();
    pending = 0;
    return bytes;
  }
  // Queued as a port queues: into an empty queue, it tells the context it sends through.
  void queue(unsigned count, size_t length) {
    // Only a batch into an empty queue marks the source ready, and only when a context is set.
    const bool wasEmpty = packets.empty();
    for (unsigned i = 0; i < count; ++i) {
      Stack::Packet p(factory.do_create());
      // Each packet's bytes equal its index in the batch, so a test can check order.
      std::vector<uint8_t> bytes(length, static_cast<uint8_t>(i));
      p.push_front(bytes.data(), bytes.size());
      pending += static_cast<uint32_t>(length);
      packets.push_back(std::move(p));
    }
    if (wasEmpty && count != 0 && context) context->markReady(*this);
  }
  Stack::PacketBufferFactory_Default factory;
  std::vector<Stack::Packet> packets;
  uint32_t pending = 0;
  int fills = 0;
  mutable int looks = 0;
  TxContext* context = nullptr;
};

struct VisitFixture {
  explicit VisitFixture(const InterfaceDescriptor& d, const PortLocalCPUConfig& c = Cores(1, 1)) : nic(d, c) {}
  // One visit as the transmit thread would make it: queue 0's lock, the buckets refilled, a batch
  // on queue 0 charged to the fixture's slave bucket, then the context of interface 0 consumes at
  // the current time.
  uint32_t visit() {
    TxLock lock(nic.getTxQueue(0));
    tx.refillBuckets();
    TxBatch batch(nic, 0, tx.slave);
    return context().consume(lock, batch, tx.snapshot, std::chrono::system_clock::now());
  }
  TxContext& context() { return nic.getTxQueue(0).getTxContext(0); }
  StartedRecording nic;
  ManualTransmit tx;
};

TEST(TxContextTest, StackPacketsTwoPerVisit) {
  VisitFixture f(NonTrunkDescriptor("enp4s0f0"));
  QueuedPackets port;
  port.context = &f.context();
  {
    TxBigLock big(f.nic.getTxQueue(0));
    f.context().addPacketSource(big, port);
  }
  EXPECT_EQ(1u, f.nic.getTxQueue(0).getActiveContexts().size());
  port.queue(5, 60);
  // The first visit fetches all five packets into the context's buffer and sends two, leaving 3 ×
  // 60 = 180 bytes. The next visits send two and then one without fetching again.
  EXPECT_EQ(2u, f.visit());
  EXPECT_EQ(180u, f.context().getSendBufferSize());
  EXPECT_EQ(2u, f.visit());
  EXPECT_EQ(1u, f.visit());
  EXPECT_EQ(0u, f.context().getSendBufferSize());
  EXPECT_EQ(1, port.fills);
  port.queue(4, 60);
  EXPECT_EQ(2u, f.visit());  // buffer emptied after the fifth, refilled now
  EXPECT_EQ(2, port.fills);
  EXPECT_EQ(2u, f.visit());
  EXPECT_EQ(0u, f.visit());  // empties the buffer without sending
  EXPECT_EQ(2, port.fills);
  EXPECT_EQ(9u, f.nic.mStack.size());
  // Untagged: 84 wire bytes against the slave and context, 88 against the stack bucket.
  EXPECT_EQ(9u * 84, f.tx.snapshot.mWireBytes);
  {
    TxBigLock big(f.nic.getTxQueue(0));
    f.context().removePacketSource(big, port);
  }
  EXPECT_TRUE(f.nic.getTxQueue(0).getActiveContexts().empty());
}

// A visit takes the ports that queued something and looks at no other: its cost does not
// grow with the number of idle ports. A port that left the context is never taken, and one
// that joins with packets queued is taken at once.
TEST(TxContextTest, VisitsTakeOnlyTheReadyPorts) {
  VisitFixture f(NonTrunkDescriptor("enp4s0f1"));
  std::vector<std::unique_ptr<QueuedPackets>> ports;
  for (int i = 0; i < 4000; ++i) {
    ports.push_back(std::make_unique<QueuedPackets>());
    ports.back()->context = &f.context();
    TxBigLock big(f.nic.getTxQueue(0));
    f.context().addPacketSource(big, *ports.back());
  }
  const auto looks = [&] {
    int sum = 0;
    for (const auto& port : ports) sum += port->looks + port->fills;
    return sum;
  };
  const int joined = looks();
  EXPECT_EQ(0u, f.visit());
  {
    TxLock lock(f.nic.getTxQueue(0));
    // The maximum due time means nothing is pending.
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), f.context().next_due_time(lock));
  }
  EXPECT_EQ(joined, looks());

  ports[1234]->queue(1, 60);
  ports[17]->queue(1, 60);
  {
    TxLock lock(f.nic.getTxQueue(0));
    // Ready ports make the context due at once.
    EXPECT_EQ(std::numeric_limits<int64_t>::min(), f.context().next_due_time(lock));
  }
  EXPECT_EQ(2u, f.visit());
  EXPECT_EQ(1, ports[1234]->fills);
  EXPECT_EQ(1, ports[17]->fills);
  // Each ready port was filled once, and no other port was looked at.
  EXPECT_EQ(joined + 2, looks());

  // Leaves with a packet queued and marked ready: never taken again.
  ports[99]->queue(1, 60);
  {
    TxBigLock big(f.nic.getTxQueue(0));
    f.context().removePacketSource(big, *ports[99]);
  }
  ports[99]->packets.clear();
  ports[99]->queue(1, 60);  // a late send of a port that left
  EXPECT_EQ(0u, f.visit());
  EXPECT_EQ(0, ports[99]->fills);
  // Joins again with it still queued: taken at the next visit.
  {
    TxBigLock big(f.nic.getTxQueue(0));
    f.context().addPacketSource(big, *ports[99]);
  }
  EXPECT_EQ(1u, f.visit());
  EXPECT_EQ(1, ports[99]->fills);
  EXPECT_EQ(3u, f.nic.mStack.size());
  for (auto& port : ports) {
    TxBigLock big(f.nic.getTxQueue(0));
    f.context().removePacketSource(big, *port);
  }
}

TEST(TxContextTest, StackBucketChargesPerVLAN) {
  struct Case {
    bool tagged;
    double slave, context, stack;
  };
  // Bytes charged for one 60-byte frame to the slave, context and stack buckets, untagged and
  // tagged.
  for (const Case& c : {Case{false, 84, 84, 88}, Case{true, 88, 84, 84}}) {
    SCOPED_TRACE(c.tagged);
    InterfaceDescriptor d = c.tagged ? TrunkDescriptor(1) : NonTrunkDescriptor("enp5s0f0");
    VisitFixture f(d);
    QueuedPackets port;
    port.context = &f.context();
    {
      TxBigLock big(f.nic.getTxQueue(0));
      f.context().addPacketSource(big, port);
    }
    port.queue(1, 60);
    TxLock lock(f.nic.getTxQueue(0));
    f.tx.refillBuckets();
    TokenBucket& stack = f.context().getStackBucket();
    // Made large so no bucket stops the send.
    stack.mCapacity = stack.mTokens = 1e9;
    const double stackBefore = stack.mTokens;
    const int32_t slaveBefore = f.tx.slave.mTokens;
    TxBatch batch(f.nic, 0, f.tx.slave);
    TokenBucket& context = f.context().getContextBucket();
    context.mCapacity = 1e9;
    context.mTokens = 1e9;
    context.mLastUpdate = INT64_MAX;  // keep the refill out of the figures
    stack.mLastUpdate = INT64_MAX;
    const double contextBefore = context.mTokens;
    EXPECT_EQ(1u, f.context().consume(lock, batch, f.tx.snapshot, std::chrono::system_clock::now()));
    EXPECT_EQ(c.slave, slaveBefore - f.tx.slave.mTokens);
    EXPECT_DOUBLE_EQ(c.context, contextBefore - context.mTokens);
    EXPECT_DOUBLE_EQ(c.stack, stackBefore - stack.mTokens);
    // The tagged case records VLAN id 2 for port index 0.
    EXPECT_EQ(c.tagged ? 2 : 0, f.nic.mStackVLANs.at(0));
    // The per-pass lock is released before the big lock is taken.
    lock.unlock();
    TxBigLock big(f.nic.getTxQueue(0));
    f.context().removePacketSource(big, port);
  }
}

// A port whose stack thread hands the context its answers itself; buckets never run dry
// unless a case drains them. Unpinned, the transmit thread backs off as on a shared core.
struct StackThreadFixture : VisitFixture {
  // Attaches the port as a source and gives the stack, context and master buckets 1e9 tokens each.
  explicit StackThreadFixture(const PortLocalCPUConfig& c = Cores(1, 1)) : VisitFixture(NonTrunkDescriptor("enp6s0f0"), c) {
    port.context = &context();
    TxBigLock big(nic.getTxQueue(0));
    context().addPacketSource(big, port);
    for (TokenBucket* bucket : {&context().getStackBucket(), &context().getContextBucket(),
                                static_cast<TokenBucket*>(&nic.getMasterTokenBucket())}) {
      bucket->mCapacity = bucket->mTokens = 1e9;
    }
  }
  ~StackThreadFixture() {
    TxBigLock big(nic.getTxQueue(0));
    context().removePacketSource(big, port);
  }
  // Builds answers through a second source with no context, so making them marks nothing ready.
  std::vector<Stack::Packet> answers(unsigned count) {
    made.queue(count, 60);
    std::vector<Stack::Packet> packets = std::move(made.packets);
    made.packets.clear();
    return packets;
  }
  TxSnapshot stackThreadSnapshot() {
    TxBigLock big(nic.getTxQueue(0));
    return nic.getTxQueue(0).getStackThreadSnapshot(big);
  }
  QueuedPackets port;
  QueuedPackets made;
};

TEST(TxContextTest, TheStackThreadSendsItsAnswersWhileTheQueueIsFree) {
  StackThreadFixture f;
  const double master = f.nic.getMasterTokenBucket().mTokens;
  std::vector<Stack::Packet> packets = f.answers(3);
  // 3 × 60 bytes go out, and both queue locks are free afterwards.
  EXPECT_EQ(180u, f.context().send_from_stack_thread(packets));
  EXPECT_TRUE(packets.empty());
  EXPECT_EQ(3u, f.nic.mStack.size());
  EXPECT_FALSE(f.nic.getTxQueue(0).getLockFlag().is_locked());
  EXPECT_FALSE(f.nic.getTxQueue(0).getBigLockFlag().is_locked());
  // Counted for the transmit thread's second, and charged to the line as its frames are.
  const TxSnapshot counted = f.stackThreadSnapshot();
  EXPECT_EQ(3u, counted.mFrames);
  EXPECT_EQ(3u * 84, counted.mWireBytes);
  // The master bucket pays the wire bytes of the three frames, 3 × 84.
  EXPECT_LE(f.nic.getMasterTokenBucket().mTokens, master - 3 * 84);

  // Paced as the thread paces: a bucket that runs dry leaves the rest to the thread, in order.
  TokenBucket& stack = f.context().getStackBucket();
  // An empty stack bucket with its refill frozen still lets one frame go, which charges it below
  // zero, and then stops. The two answers left stay in order; the first is the one whose bytes are
  // 1.
  stack.mTokens = 0;
  stack.mLastUpdate = INT64_MAX;
  packets = f.answers(3);
  EXPECT_EQ(60u, f.context().send_from_stack_thread(packets));
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ(1, packets.front().data()[0]);
  EXPECT_EQ(4u, f.nic.mStack.size());
}

TEST(TxContextTest, TheStackThreadLeavesItsAnswersToTheTransmitThreadWhenTheyWouldWait) {
  // Each case is one reason for the stack thread not to send: a pass holding either queue lock,
  // earlier packets still in the context's buffer, a dry stack or master bucket, a finalized
  // interface, or a transmit thread on its own cores.
  enum Block {
    kPassHoldsBigLock,
    kPassHoldsLock,
    kPacketsWaitInContext,
    kStackBucketDry,
    kLineDry,
    kFinalized,
    kThreadPollsOnItsOwnCore,
  };
  for (Block block : {kPassHoldsBigLock, kPassHoldsLock, kPacketsWaitInContext, kStackBucketDry, kLineDry,
                      kFinalized, kThreadPollsOnItsOwnCore}) {
    SCOPED_TRACE(block);
    PortLocalCPUConfig ownCores;
    ownCores.txcores = {3};
    ownCores.rxcores = {4};
    StackThreadFixture f(block == kThreadPollsOnItsOwnCore ? ownCores : Cores(1, 1));
    if (block == kPacketsWaitInContext) {
      f.port.queue(5, 60);
      f.visit();  // three stay in the context's buffer
    }
    TokenBucket* dry = block == kStackBucketDry ? &f.context().getStackBucket()
                       : block == kLineDry      ? static_cast<TokenBucket*>(&f.nic.getMasterTokenBucket())
                                                : nullptr;
    if (dry) {
      // −1 tokens with the refill frozen keeps the bucket from allowing a frame.
      dry->mTokens = -1;
      dry->mLastUpdate = INT64_MAX;
    }
    if (block == kFinalized) f.nic.finalize();
    const size_t before = f.nic.mStack.size();
    std::vector<Stack::Packet> packets = f.answers(2);
    uint32_t sent;
    if (block == kPassHoldsBigLock) {
      TxBigLock big(f.nic.getTxQueue(0));
      sent = f.context().send_from_stack_thread(packets);
    } else if (block == kPassHoldsLock) {
      TxLock lock(f.nic.getTxQueue(0));
      sent = f.context().send_from_stack_thread(packets);
    } else {
      sent = f.context().send_from_stack_thread(packets);
    }
    // In every case nothing is sent, both answers stay with the caller and the stack thread's
    // snapshot counts no frame.
    EXPECT_EQ(0u, sent);
    EXPECT_EQ(2u, packets.size());
    EXPECT_EQ(before, f.nic.mStack.size());
    EXPECT_EQ(0u, f.stackThreadSnapshot().mFrames);
  }
}

TEST(TxSnapshotTest, StatisticsLine) {
  TxSnapshot s;
  EXPECT_TRUE(s.format_stats("x", 0).size() > 0);
  s.mFrames = 3;
  s.mBursts = 2;
  s.mWireBytes = 1240000;
  s.mErrors = 1;
  s.mIdlePasses = 7;
  s.mTotalCycles = 3000;
  s.mBurstCycles = 600;
  s.mBufferCycles = 300;
  s.mPassFrames = 3;
  // 1240000 wire bytes × 8 is 9.92 Mbit, and 3 frames in 2 bursts average 1.5. Cycles are per pass
  // frame: 3000 / 3 = 1000 in total, 300 / 3 = 100 for the pool, 600 / 3 = 200 for the burst, and
  // the remaining 700 for the code.
  EXPECT_EQ(
      "===== Tx stats for nontrunk-1[2]: Tx.Bandwidth=9.92M Tx.Packets=3 Tx.AverageBurstSize=1.5 "
      "Tx.Errors=1 Tx.Yields=7 NIC.Tx.Packets=0 NIC.Tx.Errors=0 NIC.Tx.Drops=0 NIC.Tx.Retries=0 "
      "TxCycles[DPDK.Pool=100,DPDK.TxBurst=200,Code=700,Total=1000] TxGhz=3e-06",
      s.format_stats("nontrunk-1", 2));
  LogCapture capture(Logging::INFO);
  // A snapshot with nothing in it logs no line.
  TxSnapshot().print_stats("quiet", 0);
  EXPECT_TRUE(capture.texts().empty());
  s.print_stats("trunk-2", 1);
  ASSERT_EQ(1u, capture.texts().size());
  // The logged line pads the interface name to a fixed width.
  EXPECT_EQ(0u, capture.texts()[0].rfind("===== Tx stats for    trunk-2[1]:", 0));
}

}  // namespace
}  // namespace Calverin
