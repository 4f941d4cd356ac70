/*
 * Checks Packet, a handle on a shared PacketBuffer, and the factories that create buffers. A
 * default Packet has no buffer; adding bytes gives it one from the current thread's default
 * factory. prepend opens space in front of the payload, using headroom when there is enough and
 * growing the storage by the shortfall when there is not. Copies share the buffer and its use
 * count, clone makes an independent buffer, and resize keeps the payload's end fixed. The last
 * tests check the live-buffer counter and concurrent copying from several threads.
 */
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PacketBufferFactory.h>
#include <Calverin/Stack/PacketBuffer_Default.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

using namespace Calverin::Stack;

namespace {

// Copies the payload bytes, data() up to size(), so packets can be compared by value.
std::vector<std::uint8_t> Bytes(const Packet& p) { return {p.data(), p.data() + p.size()}; }

// Spans the whole storage, headroom included, not just the payload.
std::size_t StorageSize(const Packet& p) {
  return static_cast<std::size_t>(p.getPacketBuffer()->mStorageEnd - p.getPacketBuffer()->mStorageBegin);
}

// Heap buffers, counted, so a test can tell which factory a thread used.
struct CountingFactory : PacketBufferFactory {
  // Atomic so that a packet made on another thread could raise it without a data race.
  std::atomic<int> made{0};
  PacketBuffer* do_create() override {
    ++made;
    return new PacketBuffer_Default;
  }
};

}  // namespace

TEST(Packet, DefaultPacketHasNoBuffer) {
  Packet p;
  EXPECT_EQ(p.size(), 0u);
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.getPacketBuffer(), nullptr);
  std::ostringstream os;
  os << p;
  // A packet with no buffer prints a size of zero, and copying it must not create a buffer.
  EXPECT_EQ(os.str(), "Packet(0)");
  const Packet copy = p;
  EXPECT_EQ(copy.getPacketBuffer(), nullptr);
}

TEST(Packet, HeadersGoInFrontOfThePayload) {
  const std::uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint8_t header[20];
  std::memset(header, 0xee, sizeof header);
  Packet p;
  p.push_front(payload, sizeof payload);
  // The 20-byte header lands before the 8-byte payload; with no spare headroom the storage grows
  // to exactly 28 bytes.
  p.push_front(header, sizeof header);
  ASSERT_EQ(p.size(), 28u);
  EXPECT_EQ(StorageSize(p), 28u);
  EXPECT_EQ(std::memcmp(p.data(), header, 20), 0);
  EXPECT_EQ(std::memcmp(p.data() + 20, payload, 8), 0);
  std::ostringstream os;
  os << p;
  EXPECT_EQ(os.str(), "Packet(28)");
  EXPECT_FALSE(p.empty());
}

TEST(Packet, PushingIntoHeadroomMovesNoBytes) {
  Packet p;
  p.prepend(100);
  // resize keeps the end of the buffer: of 100 bytes, the last 10 stay as payload and the first 90
  // become headroom.
  p.getPacketBuffer()->resize(10);  // 90 bytes of headroom, 10 of payload
  std::memset(p.data(), 0x55, 10);
  const std::uint8_t* storage = p.getPacketBuffer()->mStorageBegin;
  const std::uint8_t* payload = p.data();
  // Three headers (Ethernet, IPv4, UDP sizes) fit into the headroom.
  std::uint8_t* udp = p.prepend(8);
  std::uint8_t* ip = p.prepend(20);
  std::uint8_t* eth = p.prepend(14);
  // Each header sits directly before the previous one. 8 + 20 + 14 = 42 bytes come out of 90,
  // leaving 48 of headroom and growing the payload from 10 to 52.
  EXPECT_EQ(udp, payload - 8);
  EXPECT_EQ(ip, udp - 20);
  EXPECT_EQ(eth, ip - 14);
  EXPECT_EQ(p.getPacketBuffer()->mStorageBegin, storage);
  EXPECT_EQ(p.size(), 52u);
  EXPECT_EQ(p.getPacketBuffer()->headroom(), 48u);
  // A header larger than the headroom grows the storage by exactly what is missing.
  p.prepend(60);
  EXPECT_EQ(p.getPacketBuffer()->headroom(), 0u);
  EXPECT_EQ(StorageSize(p), 112u);
  EXPECT_EQ(std::vector<std::uint8_t>(p.data() + 102, p.data() + 112), std::vector<std::uint8_t>(10, 0x55));
}

TEST(Packet, CopiesShareTheBuffer) {
  const std::uint8_t bytes[] = {9, 8, 7};
  auto* first = new Packet;
  first->push_front(bytes, 3);
  Packet copy = *first;
  EXPECT_EQ(copy.getPacketBuffer(), first->getPacketBuffer());
  EXPECT_EQ(copy.getPacketBuffer()->use_count(), 2u);
  // recycle reports false while another Packet still shares the buffer, and true once this is the
  // only holder.
  EXPECT_FALSE(copy.recycle());
  delete first;
  EXPECT_EQ(copy.getPacketBuffer()->use_count(), 1u);
  EXPECT_EQ(Bytes(copy), (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_TRUE(copy.recycle());

  copy = copy;  // self-assignment keeps the buffer
  EXPECT_EQ(copy.getPacketBuffer()->use_count(), 1u);
  Packet moved = std::move(copy);
  EXPECT_EQ(copy.getPacketBuffer(), nullptr);
  EXPECT_EQ(moved.size(), 3u);
  Packet assigned;
  assigned = moved;
  EXPECT_EQ(moved.getPacketBuffer()->use_count(), 2u);
  assigned.reset();
  EXPECT_EQ(moved.getPacketBuffer()->use_count(), 1u);
}

TEST(Packet, ResizeWorksAtTheFront) {
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
  Packet p;
  p.push_front(bytes, 5);
  // Shrinking to 2 drops bytes from the front, keeping the last two.
  p.getPacketBuffer()->resize(2);
  EXPECT_EQ(Bytes(p), (std::vector<std::uint8_t>{4, 5}));
  // Growing to 4 adds two bytes in front, so the kept 4 and 5 move to indexes 2 and 3; growing to
  // 9 puts the 5 at index 8.
  p.getPacketBuffer()->resize(4);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p.data()[2], 4);
  EXPECT_EQ(p.data()[3], 5);
  p.getPacketBuffer()->resize(9);
  EXPECT_EQ(p.size(), 9u);
  EXPECT_EQ(p.data()[8], 5);
}

TEST(Packet, CloneCopiesBytesAndTimestamp) {
  const std::uint8_t bytes[] = {1, 2, 3};
  Packet p;
  p.push_front(bytes, 3);
  p.getPacketBuffer()->mTimestamp = PacketBuffer::Timestamp(std::chrono::nanoseconds(42));
  // clone gives a fresh buffer with the same bytes and timestamp. Writes to it do not reach the
  // original, and its group fields read index 0 of a group of 1.
  Packet c = p.clone();
  EXPECT_NE(c.getPacketBuffer(), p.getPacketBuffer());
  EXPECT_EQ(Bytes(c), Bytes(p));
  EXPECT_EQ(c.getPacketBuffer()->mTimestamp, p.getPacketBuffer()->mTimestamp);
  c.data()[0] = 77;
  EXPECT_EQ(p.data()[0], 1);
  EXPECT_EQ(c.getPacketBuffer()->mGroupIndex, 0u);
  EXPECT_EQ(c.getPacketBuffer()->mGroupSize, 1u);
}

TEST(Packet, HeapBuffersAreCountedWhileAlive) {
  const auto base = PacketBuffer_Default::sCounter.getCount();
  {
    std::vector<Packet> packets(3);
    for (auto& p : packets) p.prepend(4);
    // sCounter tracks live PacketBuffer_Default objects: one per packet while the vector exists,
    // and back to base after it is gone.
    EXPECT_EQ(PacketBuffer_Default::sCounter.getCount(), base + 3);
    EXPECT_EQ(PacketBuffer_Default::sCounter.getClassName(), "Calverin::Stack::PacketBuffer_Default");
  }
  EXPECT_EQ(PacketBuffer_Default::sCounter.getCount(), base);
}

TEST(PacketBufferFactory, DefaultFactoryIsPerThread) {
  CountingFactory counting;
  PacketBufferFactory* previous = PacketBufferFactory::sDefaultPacketFactory;
  // Replacing the default factory on this thread leaves the other thread's default in place, so
  // made ends at 1.
  PacketBufferFactory::sDefaultPacketFactory = &counting;
  Packet here;
  here.prepend(1);
  std::thread other([] {
    Packet there;
    there.prepend(1);
  });
  other.join();
  // Restored before the check so later tests on this thread do not use a factory that is about to
  // go out of scope.
  PacketBufferFactory::sDefaultPacketFactory = previous;
  EXPECT_EQ(counting.made.load(), 1);
}

TEST(PacketBufferFactory, BuffersSharedAcrossThreads) {
  const auto base = PacketBuffer_Default::sCounter.getCount();
  const std::uint8_t bytes[] = {0xab, 0xcd};
  Packet shared;
  shared.push_front(bytes, 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 2000; ++i) {
        // Four threads each copy and drop the shared packet 2000 times, racing on its use count,
        // and build their own 16-byte packets from its 2 bytes plus a 14-byte prepend.
        Packet copy = shared;  // concurrent acquire/release on one buffer
        Packet own;
        own.push_front(copy.data(), copy.size());
        own.prepend(14);
        ASSERT_EQ(own.size(), 16u);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Once every thread has joined, the use count is back to 1 and the shared buffer is the only
  // extra one alive.
  EXPECT_EQ(shared.getPacketBuffer()->use_count(), 1u);
  EXPECT_EQ(PacketBuffer_Default::sCounter.getCount(), base + 1);
}
