#include <Calverin/DPDKEnvironment.h>
#include <Calverin/Engine/PCAPWriter.h>
#include <Calverin/Engine/PacketBufferFactory_DPDK.h>
#include <Calverin/Engine/PacketBuffer_DPDK.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PacketBuffer_Default.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxPacket.h>
#include <Calverin/Engine/TxQueue_DPDK.h>
#include <Calverin/Engine/TxSnapshot.h>

#include "DPDKTestSupport.h"
#include "LogCapture.h"
#include "../engine/TestFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <map>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

namespace Calverin {
namespace {

using namespace Testing;

// A NIC that takes at most `accept` buffers per call and keeps them.
struct FakeNIC {
  static uint16_t Burst(void* context, uint16_t, uint16_t, rte_mbuf** mbufs, uint16_t count) {
    auto* nic = static_cast<FakeNIC*>(context);
    ++nic->calls;
    const uint16_t n = std::min<uint16_t>(count, nic->accept);
    for (uint16_t i = 0; i < n; ++i) nic->taken.push_back(mbufs[i]);
    return n;
  }
  ~FakeNIC() {
    if (!taken.empty()) rte_pktmbuf_free_bulk(taken.data(), static_cast<unsigned>(taken.size()));
  }
  uint16_t accept = 32;
  int calls = 0;
  std::vector<rte_mbuf*> taken;
};

struct QueueFixture {
  explicit QueueFixture(uint32_t poolSize = 1152) {
    StartDPDK();
    static int n = 0;
    pool = rte_pktmbuf_pool_create(("txq-test-" + std::to_string(++n)).c_str(), poolSize, 0, 0, 8320, SOCKET_ID_ANY);
    EXPECT_NE(nullptr, pool);
    queue.setup(0, 0, pool, false);
    queue.setBurstFunction(&FakeNIC::Burst, &nic);
  }
  ~QueueFixture() {
    queue.flush(snapshot, nullptr);
  }
  FakeNIC nic;
  rte_mempool* pool = nullptr;
  TxQueue_DPDK queue;
  TxSnapshot snapshot;
  SpinFlag flag;
};

TxPacket Frame(size_t size) {
  const Bytes bytes = UdpFrame(size);
  return TxPacket(bytes.data(), bytes.data() + bytes.size(), 0);
}

TEST(TxQueueDPDKTest, EightCopiesNeverStraddleTwoBursts) {
  struct Case {
    int before;
    uint32_t countAfter;
    int burstsAfter;
  } cases[] = {{31, 8, 1}, {24, 0, 1}, {0, 8, 0}};
  for (const Case& c : cases) {
    QueueFixture f;
    TxPacket p = Frame(100);
    TxLock lock(f.flag);
    for (int i = 0; i < c.before; ++i) f.queue.send_later(lock, p, f.snapshot, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(c.before), f.queue.getCount());
    f.queue.send_later_n(lock, p, f.snapshot, nullptr);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(c.countAfter, f.queue.getCount()) << c.before;
    EXPECT_EQ(static_cast<uint64_t>(c.burstsAfter), f.snapshot.mBursts) << c.before;
    EXPECT_EQ(static_cast<size_t>(c.before + 8 - c.countAfter), f.nic.taken.size());
    if (c.before == 24) {
      // The eight copies are one buffer that the NIC frees eight times.
      EXPECT_EQ(f.nic.taken[24], f.nic.taken[31]);
      EXPECT_EQ(8, rte_mbuf_refcnt_read(f.nic.taken[24]));
    }
  }
}

TEST(TxQueueDPDKTest, PartialBurstsAreRetriedAndCaptured) {
  char folder[] = "/tmp/fv-txq-XXXXXX";
  const std::string path = std::string(mkdtemp(folder)) + "/c.pcap";
  QueueFixture f;
  f.nic.accept = 10;
  {
    PCAPWriter writer(path, 1 << 20);
    TxPacket p = Frame(64);
    TxLock lock(f.flag);
    for (int i = 0; i < 31; ++i) f.queue.send_later(lock, p, f.snapshot, &writer);
    EXPECT_EQ(0, f.nic.calls);
    f.queue.send_later(lock, p, f.snapshot, &writer);  // the 32nd flushes
    EXPECT_EQ(4, f.nic.calls);
    EXPECT_EQ(3u, f.snapshot.mRetries);
    EXPECT_EQ(32u, f.nic.taken.size());
    EXPECT_EQ(0u, f.snapshot.mNICDrops);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(24u + 32u * (16 + 64), bytes.size());
}

TEST(TxQueueDPDKTest, DeadLinkDropsTheBurstInsteadOfSpinning) {
  struct Case {
    bool stopping;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    QueueFixture f;
    std::atomic<bool> stop{c.stopping};
    f.queue.setStopFlag(&stop);
    f.nic.accept = 0;
    const unsigned before = rte_mempool_avail_count(f.pool);
    TxPacket p = Frame(64);
    TxLock lock(f.flag);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) f.queue.send_later(lock, p, f.snapshot, nullptr);
    f.queue.flush(f.snapshot, nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(5u, f.snapshot.mNICDrops);
    EXPECT_EQ(0u, f.queue.getCount());
    if (c.stopping) { EXPECT_LT(took, std::chrono::milliseconds(TxQueue_DPDK::kStallLimitNanoseconds / 1000000)); }
    // Dropped buffers are back in the pool (less what the cache holds).
    EXPECT_EQ(before, rte_mempool_avail_count(f.pool) + f.queue.getMbufPool().cached());
    // The link comes back: the next burst goes out.
    f.nic.accept = 32;
    f.queue.send_later(lock, p, f.snapshot, nullptr);
    f.queue.flush(f.snapshot, nullptr);
    EXPECT_EQ(1u, f.nic.taken.size());
  }
}

TEST(TxQueueDPDKTest, FramesLostToAnEmptyPoolAreErrorsAndLoggedSparingly) {
  LogCapture capture(Logging::ERROR);
  QueueFixture f(70);  // one refill of 64, then the pool cannot give 64 more
  TxPacket p = Frame(64);
  TxLock lock(f.flag);
  for (int i = 0; i < 64; ++i) f.queue.send_later(lock, p, f.snapshot, nullptr);
  EXPECT_EQ(0u, f.snapshot.mErrors);
  for (int i = 0; i < 100; ++i) f.queue.send_later(lock, p, f.snapshot, nullptr);
  f.queue.send_later_n(lock, p, f.snapshot, nullptr);
  EXPECT_EQ(108u, f.snapshot.mErrors);
  int failures = 0;
  for (const auto& text : capture.texts()) {
    if (text.rfind("TxMbufPool: rte_pktmbuf_alloc_bulk failed. error_code=", 0) == 0) ++failures;
  }
  EXPECT_EQ(1, failures);
  EXPECT_TRUE(capture.contains("TxMbufPool: allocate failed. packet_size=64"));
}

TEST(TxQueueDPDKTest, CacheRefillsEverySixtyFourAndOversizeFramesAreRefused) {
  LogCapture capture(Logging::ERROR);
  QueueFixture f;
  TxPacket p = Frame(64);
  TxLock lock(f.flag);
  const unsigned before = rte_mempool_avail_count(f.pool);
  for (int i = 0; i < 64; ++i) f.queue.send_later(lock, p, f.snapshot, nullptr);
  EXPECT_EQ(before - 64, rte_mempool_avail_count(f.pool));
  f.queue.send_later(lock, p, f.snapshot, nullptr);  // the 65th
  EXPECT_EQ(before - 128, rte_mempool_avail_count(f.pool));
  EXPECT_EQ(63u, f.queue.getMbufPool().cached());

  const uint32_t queued = f.queue.getCount();
  std::vector<uint8_t> big(8193, 0x55);
  EXPECT_EQ(nullptr, f.queue.getMbufPool().allocate_and_fill(big.data(), 8193, f.snapshot));
  EXPECT_TRUE(capture.contains("TxMbufPool: rte_pktmbuf_append failed. packet_size=8193"));
  EXPECT_EQ(queued, f.queue.getCount());
  std::vector<uint8_t> largest(8192, 0x66);
  rte_mbuf* m = f.queue.getMbufPool().allocate_and_fill(largest.data(), 8192, f.snapshot);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(8192u, rte_pktmbuf_pkt_len(m));
  rte_pktmbuf_free(m);
}

TEST(TxQueueDPDKTest, StackPacketsGoOutTaggedWithAndWithoutCopy) {
  QueueFixture f;
  PacketBufferFactory_DPDK factory("txq-stack", SOCKET_ID_ANY, 64);
  factory.setVLANRoom(true);
  const Bytes frame = UdpFrame(80);
  Bytes tagged(frame.begin(), frame.begin() + 12);
  for (uint8_t v : {0x81, 0x00, 0x00, 0x64}) tagged.push_back(v);
  tagged.insert(tagged.end(), frame.begin() + 12, frame.end());

  Stack::Packet inMbuf(factory.do_create());
  inMbuf.push_front(frame.data(), frame.size());
  inMbuf.getPacketBuffer()->grow(16);  // spare head room: the frame is moved to the storage start
  Stack::Packet onHeap(new Stack::PacketBuffer_Default);
  onHeap.push_front(frame.data(), frame.size());
  Stack::Packet untagged(new Stack::PacketBuffer_Default);
  untagged.push_front(frame.data(), frame.size());
  TxLock lock(f.flag);
  f.queue.send_later_stack(lock, inMbuf, 100, nullptr, f.snapshot);
  f.queue.send_later_stack(lock, onHeap, 100, nullptr, f.snapshot);
  f.queue.send_later_stack(lock, untagged, 0, nullptr, f.snapshot);
  f.queue.flush(f.snapshot, nullptr);
  ASSERT_EQ(3u, f.nic.taken.size());
  auto* nic = static_cast<PacketBuffer_DPDK*>(inMbuf.getPacketBuffer());
  EXPECT_EQ(nic->getMbuf(), f.nic.taken[0]);  // no copy
  EXPECT_EQ(2, rte_mbuf_refcnt_read(f.nic.taken[0]));
  EXPECT_FALSE(nic->unique());
  EXPECT_EQ(tagged, BytesOf(f.nic.taken[0]));
  EXPECT_EQ(tagged, BytesOf(f.nic.taken[1]));
  EXPECT_EQ(frame, BytesOf(f.nic.taken[2]));
  EXPECT_EQ(0u, f.snapshot.mErrors);
}

// A run's buffers come from the queue's frame ring: a fresh buffer gets a copy of the frame,
// one of the same key keeps what was built in it (nothing is copied), one of another key is
// copied anew; a buffer the NIC still holds is never handed out nor written: the claim fails
// while the NIC holds the whole pool, and only the buffers it gave back come again.
TEST(TxQueueDPDKTest, FrameRingBuffersAreReusedOnlyOnceTheNICIsDone) {
  QueueFixture f;
  static int n = 0;
  f.queue.getFrameRing().setup("txring-test-" + std::to_string(++n), SOCKET_ID_ANY, 16);
  const TxPacket frame = Frame(100);
  const TxPacket other = Frame(80);
  TxLock lock(f.flag);
  uint8_t* buffers[8];
  const auto sendClaimed = [&] {
    f.queue.send_claimed(lock, 8, f.snapshot, nullptr);
    f.queue.flush(f.snapshot, nullptr);
  };
  std::map<uint8_t*, uint8_t> built;  // what each buffer's build wrote
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(8u, f.queue.claim_frame_buffers(frame, 7, buffers, 8));
    for (unsigned i = 0; i < 8; ++i) {
      ASSERT_EQ(0, std::memcmp(buffers[i], frame.getData(), frame.getSize()));
      buffers[i][50] = static_cast<uint8_t>(0xA0 + round * 8 + i);  // what a build writes
      built[buffers[i]] = buffers[i][50];
    }
    sendClaimed();
  }
  ASSERT_EQ(16u, f.nic.taken.size());
  ASSERT_EQ(16u, built.size());  // no buffer the NIC held was handed out again
  for (rte_mbuf* m : f.nic.taken) {
    EXPECT_EQ(100u, m->data_len);
    EXPECT_EQ(100u, m->pkt_len);
    EXPECT_EQ(1, rte_mbuf_refcnt_read(m));  // the NIC's only: its free returns the buffer
  }
  // The NIC holds every buffer: no claim of either key, and nothing of theirs is written.
  EXPECT_EQ(0u, f.queue.getFrameRing().getAvailable());
  EXPECT_EQ(0u, f.queue.claim_frame_buffers(frame, 7, buffers, 8));
  EXPECT_EQ(0u, f.queue.claim_frame_buffers(other, 8, buffers, 1));
  const auto expectAsBuilt = [&](rte_mbuf* const* mbufs, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t* data = rte_pktmbuf_mtod(mbufs[i], uint8_t*);
      ASSERT_EQ(1u, built.count(data));
      EXPECT_EQ(built[data], data[50]);
      EXPECT_EQ(0, std::memcmp(data, frame.getData(), 50));
    }
  };
  expectAsBuilt(f.nic.taken.data(), f.nic.taken.size());
  // The NIC is done with the first eight: they come back as they were built.
  std::vector<rte_mbuf*> stillHeld(f.nic.taken.begin() + 8, f.nic.taken.end());
  std::set<uint8_t*> returned;
  for (unsigned i = 0; i < 8; ++i) returned.insert(rte_pktmbuf_mtod(f.nic.taken[i], uint8_t*));
  rte_pktmbuf_free_bulk(f.nic.taken.data(), 8);
  f.nic.taken.clear();
  ASSERT_EQ(8u, f.queue.claim_frame_buffers(frame, 7, buffers, 8));
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(1u, returned.count(buffers[i]));
    EXPECT_EQ(built[buffers[i]], buffers[i][50]);
  }
  sendClaimed();
  rte_pktmbuf_free_bulk(f.nic.taken.data(), static_cast<unsigned>(f.nic.taken.size()));
  f.nic.taken.clear();
  // Another key: a fresh copy of its frame, of its size, in the buffers the NIC gave back;
  // the ones it still holds keep the first key's frame as it was built.
  ASSERT_EQ(8u, f.queue.claim_frame_buffers(other, 8, buffers, 8));
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(1u, returned.count(buffers[i]));
    ASSERT_EQ(0, std::memcmp(buffers[i], other.getData(), other.getSize()));
  }
  sendClaimed();
  for (rte_mbuf* m : f.nic.taken) EXPECT_EQ(80u, m->data_len);
  expectAsBuilt(stillHeld.data(), stillHeld.size());
  rte_pktmbuf_free_bulk(stillHeld.data(), static_cast<unsigned>(stillHeld.size()));
  // A frame larger than the ring's buffers is left to the copying path.
  EXPECT_EQ(0u, f.queue.claim_frame_buffers(Frame(TxFrameRing_DPDK::kDataRoom + 1), 9, buffers, 1));
}

// A NIC that keeps its buffers long gets each buffer of the pool once; when it holds them
// all the claim fails (the run is copied), and the buffers it gives back hold their frame.
// Buffers claimed and not sent go back to the pool at the next claim.
TEST(TxQueueDPDKTest, FrameRingHandsEachBufferOutOnceWhileTheNICHoldsIt) {
  QueueFixture f;
  static int n = 0;
  constexpr unsigned kPool = 2 * TxFrameRing_DPDK::kCacheSize;
  f.queue.getFrameRing().setup("txring-hold-" + std::to_string(++n), SOCKET_ID_ANY, kPool);
  const TxPacket frame = Frame(64);
  TxLock lock(f.flag);
  uint8_t* buffers[8];
  std::set<uint8_t*> handed;
  for (unsigned run = 0; run < kPool / 8; ++run) {
    ASSERT_EQ(8u, f.queue.claim_frame_buffers(frame, 3, buffers, 8)) << "run " << run;
    for (uint8_t* buffer : buffers) {
      handed.insert(buffer);
      buffer[40] = 0x5A;  // a build's mark
    }
    f.queue.send_claimed(lock, 8, f.snapshot, nullptr);
    f.queue.flush(f.snapshot, nullptr);
  }
  EXPECT_EQ(kPool, handed.size());
  EXPECT_EQ(0u, f.queue.claim_frame_buffers(frame, 3, buffers, 8));
  EXPECT_EQ(kPool, f.nic.taken.size());
  rte_pktmbuf_free_bulk(f.nic.taken.data(), static_cast<unsigned>(f.nic.taken.size()));
  f.nic.taken.clear();
  EXPECT_EQ(kPool, f.queue.getFrameRing().getAvailable());
  ASSERT_EQ(8u, f.queue.claim_frame_buffers(frame, 3, buffers, 8));
  for (uint8_t* buffer : buffers) EXPECT_EQ(0x5A, buffer[40]);  // not copied again
  EXPECT_EQ(kPool - 8, f.queue.getFrameRing().getAvailable());
  ASSERT_EQ(4u, f.queue.claim_frame_buffers(frame, 3, buffers, 4));  // the eight unsent ones return
  EXPECT_EQ(kPool - 4, f.queue.getFrameRing().getAvailable());
}

// Whoever starts a stream makes the frame ring's pool ahead (it takes milliseconds), so that
// the transmit thread's first claim finds it; a claim that meets the making on another thread
// does not wait for it but answers 0 (the run is copied), and claims from the pool once made.
TEST(TxQueueDPDKTest, FrameRingMadeAheadServesTheFirstClaim) {
  QueueFixture f;
  static int n = 0;
  constexpr unsigned kPool = 2 * TxFrameRing_DPDK::kCacheSize;
  TxFrameRing_DPDK& ring = f.queue.getFrameRing();
  ring.setup("txring-ahead-" + std::to_string(++n), SOCKET_ID_ANY, kPool);
  EXPECT_EQ(0u, ring.getAvailable());
  ring.prepare();
  EXPECT_EQ(kPool, ring.getAvailable());
  ring.prepare();  // made once
  EXPECT_EQ(kPool, ring.getAvailable());
  const TxPacket frame = Frame(64);
  uint8_t* buffers[8];
  ASSERT_EQ(8u, f.queue.claim_frame_buffers(frame, 3, buffers, 8));
  EXPECT_EQ(kPool - 8, ring.getAvailable());

  QueueFixture g;
  TxFrameRing_DPDK& racing = g.queue.getFrameRing();
  racing.setup("txring-ahead-" + std::to_string(++n), SOCKET_ID_ANY, kPool);
  std::thread maker([&] { racing.prepare(); });
  std::set<unsigned> answers;
  unsigned claimed = 0;
  while (claimed == 0) {
    claimed = g.queue.claim_frame_buffers(frame, 3, buffers, 8);
    answers.insert(claimed);
  }
  maker.join();
  EXPECT_EQ(8u, claimed);
  for (unsigned answer : answers) EXPECT_TRUE(answer == 0 || answer == 8) << answer;
  EXPECT_EQ(kPool - 8, racing.getAvailable());
}

// A packet thread of the DPDK back end is one of EAL's lcores, so that the frame ring's pool
// keeps the buffers it takes and gives in a cache of that thread; leaving empties the cache
// into the pool, as no later thread of that lcore would find them.
TEST(TxQueueDPDKTest, PacketThreadsCacheThePoolsBuffersAndGiveThemBackWhenTheyEnd) {
  StartDPDK();
  rte_mempool* pool = rte_pktmbuf_pool_create("txq-lcore-test", 512, 64, 0, 2048, SOCKET_ID_ANY);
  ASSERT_NE(nullptr, pool);
  bool registered = false;
  bool again = true;
  unsigned lcore = LCORE_ID_ANY;
  unsigned cached = 0;
  std::thread([&] {
    registered = RegisterDPDKThread();
    lcore = rte_lcore_id();
    again = RegisterDPDKThread();  // an lcore already
    rte_mbuf* mbufs[8];
    if (lcore == LCORE_ID_ANY || rte_pktmbuf_alloc_bulk(pool, mbufs, 8) != 0) return;
    rte_pktmbuf_free_bulk(mbufs, 8);
    cached = rte_mempool_default_cache(pool, lcore)->len;
    UnregisterDPDKThread();
  }).join();
  EXPECT_TRUE(registered);
  EXPECT_FALSE(again);
  ASSERT_NE(LCORE_ID_ANY, lcore);
  EXPECT_GE(cached, 8u);
  EXPECT_EQ(0u, rte_mempool_default_cache(pool, lcore)->len);
  EXPECT_EQ(512u, rte_mempool_avail_count(pool));
}

}  // namespace
}  // namespace Calverin
