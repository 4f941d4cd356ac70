/*
 * Runs two fake physical interfaces joined back to back (`Pair`) and checks what the traffic layer
 * does with the frames between them. Frames are sent from a port's protocol stack, delivered to
 * the ports on the other interface, and counted by an IPv4 layer (`CountingLayer`) registered on
 * each port's Ethernet layer. Every stack call goes through `TestPort::run`, which runs the call
 * on the stack's scheduler thread and blocks until it returns. The tests poll with `WaitFor`
 * because receive, transmit and stack threads run on their own. The file also covers counters,
 * triggers, packet dumps, segment use, send limits and frame classification.
 */
#include <Calverin/Engine/FlowvaneInterfaceImpl.h>
#include <Calverin/Engine/FlowvanePortImpl.h>
#include <Calverin/Engine/InterfaceCounters.h>
#include <Calverin/Engine/PCAPBufferPool.h>
#include <Calverin/Engine/PacketDump.h>
#include <Calverin/Engine/PhysicalInterfaceImpl_Fake.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxQueue.h>
#include <Calverin/Engine/RxSegmentPool.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/Trigger.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxQueue.h>

#include "../engine/RecordingInterface.h"
#include "AnalysisFrames.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace Calverin {
namespace {

using namespace Testing;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Polls `done` every 20 ms until it holds or `limit` has passed. It returns false on timeout, so a
// test fails instead of hanging.
template <typename Done>
bool WaitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// An upper layer that counts what the port's stack hands it, taking `cost` for each.
class CountingLayer : public Stack::Protocol {
 public:
  // The receive callback copies each handed-up payload under `mMutex`. The test thread reads
  // `count()` and `payloads()` while the stack thread appends.
  CountingLayer(Stack::ProtocolStack& stack, Stack::Protocol& lower, microseconds cost = microseconds(0))
      : Protocol(stack, [this, cost](Stack::Internal, Stack::Session&, const Stack::ReceivedData& d) {
          // The optional cost sleeps outside the lock. It makes each frame slow for the stack
          // without blocking readers of the count.
          if (cost.count()) std::this_thread::sleep_for(cost);
          std::lock_guard<std::mutex> guard(mMutex);
          const auto& bytes = Stack::GetReceivedBytes(d);
          mPayloads.emplace_back(bytes.data, bytes.data + bytes.length);
        }),
        mLower(lower) {}
  // The layer says it sits on `lower`, the port's Ethernet layer it was registered with.
  Protocol& getLLP() override { return mLower; }
  const Protocol& getLLP() const override { return mLower; }
  size_t count() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mPayloads.size();
  }
  std::vector<Bytes> payloads() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mPayloads;
  }

 private:
  std::mutex mMutex;
  std::vector<Bytes> mPayloads;
  Protocol& mLower;
};

// The address starts with 0x02, the locally administered bit, so the test MACs differ only in the
// last byte.
MACAddress Mac(uint8_t last) { return MACAddress(MACAddress::Bytes{0x02, 0, 0, 0, 0, last}); }

// A traffic port with a counting IPv4 layer over its Ethernet layer.
struct TestPort {
  // Dispatches `f` onto the port stack's scheduler and waits on its future. The call runs on the
  // stack thread, and its result or exception comes back to the caller.
  template <typename F>
  auto run(F&& f) -> decltype(f(std::declval<Stack::Internal>())) {
    return port.getProtocolStack().getScheduler().do_dispatch(std::forward<F>(f)).get();
  }
  TestPort(FlowvaneInterface& interface, const std::string& user, uint8_t macByte, bool attach = true,
           microseconds cost = microseconds(0))
      : port(interface, user), interface(interface), user(user), attached(attach) {
    port.setMac(Mac(macByte));
    // The layer is created and registered on the stack thread, before the port is attached, so no
    // frame reaches the port before IPv4 has a receiver.
    run([this, cost](Stack::Internal in) {
      ipv4 = std::make_unique<CountingLayer>(port.getProtocolStack(), port.getEthernet(), cost);
      port.getEthernet().registerProtocol(in, Stack::EtherType::IPv4(), *ipv4);
    });
    // An unattached port gets no frames from the interface. Tests then hand it groups directly
    // through `process_unicast` and `process_multicast`.
    if (attached) {
      interface.addUser(user);
      interface.addFlowvanePort(port);
    }
  }
  ~TestPort() { finalize(); }
  // Guarded by `finalized`, so an explicit call followed by the destructor finalises the port only
  // once. Detaching comes first, so no new frames arrive while the port itself is finalised.
  void finalize() {
    if (finalized) return;
    finalized = true;
    if (attached) {
      interface.removeFlowvanePort(port);
      interface.removeUser(user);
    }
    port.finalize();
  }
  // Sends a complete frame through the stack's bottom layer.
  void sendRaw(const Bytes& frame) {
    // The frame is copied into the lambda. The dispatched task may run after the caller's argument
    // is gone.
    run([this, frame](Stack::Internal in) {
      Stack::Packet packet;
      packet.push_front(frame.data(), frame.size());
      port.getEthernet().sendRaw(in, packet);
    });
  }
  // Reads the count on the stack thread, so it includes every frame the stack handed up before
  // this task ran.
  size_t received() {
    return run([this](Stack::Internal) { return ipv4->count(); });
  }

  FlowvanePortImpl port;
  FlowvaneInterface& interface;
  std::string user;
  bool attached;
  bool finalized = false;
  std::unique_ptr<CountingLayer> ipv4;
};

// Two started software interfaces joined back to back, each with its traffic interface.
struct Pair {
  // `b` is built with `&a` as its peer, which joins the two fake interfaces. Both start at the
  // same instant before their traffic interfaces are created on them.
  Pair()
      : a(nullptr, OneCoreEach("virtual0"), NonTrunkDescriptor("virtual0")),
        b(&a, OneCoreEach("virtual1"), NonTrunkDescriptor("virtual1")) {
    const auto t = std::chrono::system_clock::now();
    a.start(t);
    b.start(t);
    ia = FlowvaneInterfaceImpl::Create(a, NonTrunkDescriptor("virtual0").configs.front());
    ib = FlowvaneInterfaceImpl::Create(b, NonTrunkDescriptor("virtual1").configs.front());
  }
  // Both physical interfaces are finalised in the destructor body, before the members `ia` and
  // `ib` are destroyed.
  ~Pair() {
    a.finalize();
    b.finalize();
  }
  PhysicalInterfaceImpl_Fake a;
  PhysicalInterfaceImpl_Fake b;
  std::unique_ptr<FlowvaneInterfaceImpl> ia;
  std::unique_ptr<FlowvaneInterfaceImpl> ib;
};

// IPv4 to `destination` with protocol, optional UDP destination port and fragment offset.
Bytes Frame(const MACAddress& destination, const MACAddress& source, uint8_t protocol, unsigned udpPort = 0,
            unsigned fragmentOffset = 0, size_t size = 80) {
  // Layout: destination MAC, source MAC, EtherType 0x0800, then the IPv4 header, so the IPv4
  // header begins at byte 14.
  Bytes f(destination.bytes().begin(), destination.bytes().end());
  f.insert(f.end(), source.bytes().begin(), source.bytes().end());
  Append16(f, 0x0800);
  AppendIPv4(f, protocol);
  // Bytes 20 and 21 are the IPv4 flags and fragment offset field (14 + 6), written big-endian. For
  // example, 0x2000 sets only More Fragments, and 0x0010 is offset 16, in units of 8 bytes.
  f[20] = static_cast<uint8_t>(fragmentOffset >> 8);
  f[21] = static_cast<uint8_t>(fragmentOffset);
  // Protocol 17 is UDP. Only UDP frames get a UDP header (source 1234, destination `udpPort`);
  // other frames are padded directly after the IP header.
  if (protocol == 17) AppendUDP(f, 1234, udpPort);
  Pad(f, size);
  return f;
}

// Covers the lookup of the interface registry by name, the exception and error log for an unknown
// name, and the user list. The user list keeps duplicates and is read back in sorted order.
TEST(TrafficInterfaceTest, NamesRegistryUsersAndMissingNames) {
  Pair pair;
  EXPECT_EQ(pair.ia.get(), &FlowvaneInterface::GetByName("virtual0"));
  LogCapture capture(Logging::ERROR);
  try {
    FlowvaneInterface::GetByName("virtual7");
    FAIL();
  } catch (const FlowvaneInterface::InterfaceNotFound& e) {
    EXPECT_STREQ("InterfaceNotFound", e.what());
    EXPECT_EQ("virtual7", e.getName());
  }
  EXPECT_TRUE(capture.contains("FlowvaneInterface not found virtual7"));
  pair.ia->addUser("bob");
  pair.ia->addUser("alice");
  pair.ia->addUser("bob");
  std::vector<std::string> users;
  pair.ia->getUsers(users);
  EXPECT_EQ((std::vector<std::string>{"alice", "bob", "bob"}), users);
  // All three adds, the duplicate "bob" included, are counted on the first receive context.
  // Removing each once leaves no active context.
  EXPECT_EQ(3, pair.a.getRxQueue(0).getRxContext(0).getUsers());
  for (const char* u : {"bob", "alice", "bob"}) pair.ia->removeUser(u);
  EXPECT_FALSE(pair.a.getRxQueue(0).hasActiveContexts());
  EXPECT_EQ(pair.a.getMaximumSpeed(), pair.ia->getSpeed());
}

// The window bounds fall on whole seconds. Starting at 1000.1 s, a snapshot at 1002.6 s closes the
// windows ending at 1001 s and 1002 s. Only the first window holds the packet counted at t0.
TEST(TrafficInterfaceTest, CountersRollWindowsAndClear) {
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1000)) + milliseconds(100);
  InterfaceCounters counters(t0);
  InterfaceCounters::Lock lock(counters);
  const Bytes f = Udp4(1, 2, 100);
  RxPacketGroup group;
  group.add(Entry(f));
  counters.count_group(lock, false, group, t0);
  counters.generateSnapshot(lock, t0 + milliseconds(2500));  // closes two windows
  ASSERT_EQ(2u, counters.getIntervalHistory(lock).size());
  EXPECT_EQ(1u, counters.getIntervalHistory(lock)[0].mUnicast.mPackets);
  EXPECT_EQ(0u, counters.getIntervalHistory(lock)[1].mUnicast.mPackets);
  // Timestamps are nanoseconds since the epoch. The second closed window is stamped 1001 s, that
  // is 1001000000000.
  EXPECT_EQ(1001000000000, counters.getCumulativeHistory(lock)[1].mUnicast.mTimestamp);
  EXPECT_EQ(1u, counters.getCumulativeUnicast(lock).mPackets);
  counters.clearCounters(lock, t0 + milliseconds(2600));
  EXPECT_TRUE(counters.getIntervalHistory(lock).empty());
  EXPECT_EQ(0u, counters.getCumulativeUnicast(lock).mPackets);
  // After a clear at 1002.7 s, the current window restarts at the whole second 1002 s, while the
  // history and cumulative counts are empty.
  EXPECT_EQ(1002000000000, counters.getCurrentUnicast(lock).mTimestamp);
}

// A stream needs a listener, and this test does nothing on activity changes.
struct NullListener : Stream::Listener {
  void onStreamActive(TxLock&) override {}
  void onStreamInactive(TxLock&) override {}
};

// A tagged stream from the other interface: every frame counted, latency
// sampled, nothing out of sequence, and the interface counters agree.
TEST(EnginePairTest, TriggerMeasuresATaggedStream) {
  Pair pair;
  Trigger trigger;
  // The measuring trigger takes only UDP to port 2000. `counting` has no filter and no
  // measurement, so both the per-frame path and the count-only path see the same stream.
  trigger.setFilter(Filter::Create("udp dst port 2000"));
  {
    Trigger::Lock lock(trigger);
    trigger.setLatencyEnabled(lock, true);
    trigger.setSequenceEnabled(lock, true);
  }
  Trigger counting;  // count-only path beside it
  pair.ib->addTrigger(trigger);
  pair.ib->addTrigger(counting);
  StreamPacket packet;
  Stream stream;
  NullListener listener;
  const Bytes frame = UdpFrame(128);
  // Offload flags let the transmit path fill in the IPv4 and L4 checksums after the tags are
  // written at send time.
  packet.getTxPacket().assign(frame.data(), frame.data() + frame.size(), 0);
  packet.getTxPacket().setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
  // Tag offsets: the time tag at 8 and the sequence tag at 16. The trigger reads them at these
  // offsets to measure latency and check sequence.
  packet.setTimeTagOffset(8);
  packet.setSequenceTagOffset(16);
  stream.setListener(&listener);
  stream.setFrameInterval(microseconds(20));
  stream.setNumberOfPackets(3000);
  TxContext& context = pair.a.getTxQueue(0).getTxContext(0);
  {
    // Adding packets and streams takes the big lock of queue 0. Starting and stopping the stream
    // takes the ordinary `TxLock`.
    TxBigLock big(pair.a, 0);
    stream.addPacket(big, packet);
    context.addStream(big, stream);
  }
  {
    TxLock lock(pair.a, 0);
    stream.start(lock, std::chrono::system_clock::now());
  }
  // Starting only arms the stream. The transmitter is woken explicitly, so 3000 frames at 20 µs
  // take about 60 ms.
  stream.wakeTransmitter();
  auto frames = [&](Trigger& t) {
    Trigger::Lock lock(t);
    return t.getCumulativeSnapshot(lock).mFrames;
  };
  EXPECT_TRUE(WaitFor([&] { return frames(trigger) >= 3000 && frames(counting) >= 3000; }));
  // Triggers are removed before the stream is stopped and torn down, in the reverse order of
  // setup. The snapshot read afterwards no longer changes.
  pair.ib->removeTrigger(trigger);
  pair.ib->removeTrigger(counting);
  {
    TxLock lock(pair.a, 0);
    stream.stop(lock);
  }
  {
    TxBigLock big(pair.a, 0);
    context.removeStream(big, stream);
    stream.removePacket(big, packet);
  }
  Trigger::Lock lock(trigger);
  const TriggerSnapshot& s = trigger.getCumulativeSnapshot(lock);
  EXPECT_EQ(3000u, s.mFrames);
  EXPECT_EQ(3000u * 128u, s.mBytes);
  EXPECT_EQ(0u, s.mOutOfSequence);
  EXPECT_EQ(0u, s.mInvalidSequenceTags);
  EXPECT_EQ(0u, s.mInvalidTimeTags);
  EXPECT_GE(s.mLatencySamples, 1u);
  EXPECT_LE(s.mLatencySamples, 3000u);  // one per delivered group
  EXPECT_GT(s.mMinLatency, 0);
  // Sequence tags run from 0, so the last of 3000 frames carries 2999.
  EXPECT_EQ(2999u, trigger.getLastSequenceNumber(lock));
  InterfaceCounters::Lock countersLock(pair.ib->getInterfaceCounters());
  // A snapshot one second ahead closes the current window, so the cumulative unicast count
  // includes every frame received.
  pair.ib->getInterfaceCounters().generateSnapshot(countersLock, std::chrono::system_clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(3000u, pair.ib->getInterfaceCounters().getCumulativeUnicast(countersLock).mPackets);
}

std::string Dissect(const std::string& stream, const std::string& fields) {
  // Writes the dump to a per-process file in /tmp and reads tshark's field output through a pipe.
  // If `popen` fails, the result is an empty string. The file is removed either way.
  const std::string path = "/tmp/fv-dump-" + std::to_string(::getpid()) + ".pcap";
  std::ofstream(path, std::ios::binary) << stream;
  std::string out;
  if (FILE* pipe = ::popen(("/usr/bin/tshark -r '" + path + "' " + fields + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  std::remove(path.c_str());
  return out;
}

// Counts the lines of `text` that contain `part` anywhere. Each line counts at most once.
size_t Lines(const std::string& text, const std::string& part) {
  size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.find(part) != std::string::npos;
  return count;
}

// Frames between ports on the two interfaces: addressing, broadcast, the UDP
// port filter, fragments, and a packet dump that sees both directions.
TEST(EnginePairTest, PortsTakeTheirFramesAndTheDumpSeesBothWays) {
  Pair pair;
  PacketDumpConfig config;
  // The dump takes its buffers from interface b's PCAP pool and captures at most 50 bytes of each
  // frame.
  config.mPool = &pair.b.getPCAPBufferPool();
  config.mSnapshotLength = 50;
  PacketDump dump(config);
  // The dump is added to interface b before any port exists. It records every frame b receives,
  // whether or not a port takes it, and the frame b sends.
  pair.ib->addPacketDump(dump);
  {
    TestPort sender(*pair.ia, "a", 0x0a);
    TestPort first(*pair.ib, "b1", 0xb1);
    TestPort second(*pair.ib, "b2", 0xb2);
    const MACAddress src = Mac(0x0a);
    sender.sendRaw(Frame(Mac(0xb1), src, 1));                          // b1
    sender.sendRaw(Frame(Mac(0x99), src, 1));                          // nobody
    sender.sendRaw(Frame(MACAddress::FromString("ff:ff:ff:ff:ff:ff"), src, 1));  // both
    sender.sendRaw(Frame(Mac(0xb1), src, 17, 5000));                   // closed UDP port
    sender.sendRaw(Frame(Mac(0xb1), src, 17, 5000, 0x2000));           // more fragments: first one
    sender.sendRaw(Frame(Mac(0xb1), src, 17, 5000, 0x0010, 200));      // a later fragment
    // After the expected counts arrive, the extra 200 ms gives any wrongly delivered frame time to
    // show up in the exact checks below.
    EXPECT_TRUE(WaitFor([&] { return first.received() >= 3 && second.received() >= 1; }));
    std::this_thread::sleep_for(milliseconds(200));
    // The closed-port UDP frame and the first fragment, which carries the UDP header, are dropped.
    // The later fragment has no UDP header to check, so it goes up.
    EXPECT_EQ(3u, first.received());  // own, broadcast, later fragment
    EXPECT_EQ(1u, second.received());
    // Opening port 5000 runs on the stack thread. The same closed-port frame is then delivered, so
    // the count goes from 3 to 4.
    first.run([&](Stack::Internal) { first.port.onAddedUDP(5000); });
    sender.sendRaw(Frame(Mac(0xb1), src, 17, 5000));
    EXPECT_TRUE(WaitFor([&] { return first.received() == 4; }));
    first.sendRaw(Frame(src, Mac(0xb1), 1, 0, 0, 300));  // the other way
    EXPECT_TRUE(WaitFor([&] { return sender.received() == 1; }));
  }
  // The ports are finalised at the end of the block before the dump is removed, so the dump holds
  // all eight frames.
  pair.ib->removePacketDump(dump);
  std::string stream;
  // Drains the dump in pieces of up to 1 MiB until it returns an empty piece.
  for (std::string piece; !(piece = dump.consume_data(1 << 20)).empty();) stream += piece;
  // 24 bytes is the size of the pcap file header, so anything shorter means nothing was written.
  ASSERT_GE(stream.size(), 24u);
  if (::access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
  const std::string text = Dissect(stream, "-T fields -e eth.src -e frame.len -e frame.cap_len");
  EXPECT_EQ(7u, Lines(text, "02:00:00:00:00:0a"));  // every frame b received
  EXPECT_EQ(1u, Lines(text, "02:00:00:00:00:b1\t300\t50"));  // the one b sent, cut to 50
  // Every frame is at least 80 bytes, so all eight, seven received and one sent, are cut to a
  // captured length of 50.
  EXPECT_EQ(8u, Lines(text, "\t50"));
}

// The receive hand-off straight into an unattached port: its filter, the
// segment boundaries and the send limit of its stack.
TEST(TrafficPortTest, HandOffFiltersAndFillsSegments) {
  Pair pair;
  // The port is not attached (`false`), so only the groups handed to it below reach it.
  TestPort port(*pair.ib, "p", 0xb1, false);
  const MACAddress src = Mac(0x0a);
  std::vector<Bytes> frames;
  // Five full-size frames for the port, then two that its filter must drop: another port's MAC and
  // UDP to a closed port. The expected count is 5.
  for (int i = 0; i < 5; ++i) frames.push_back(Frame(Mac(0xb1), src, 1, 0, 0, 1514));
  frames.push_back(Frame(Mac(0xb2), src, 1));          // another port's
  frames.push_back(Frame(Mac(0xb1), src, 17, 53));     // UDP to a closed port
  RxPacketGroup group;
  for (const Bytes& f : frames) group.add(Entry(f));
  {
    FlowvanePortImpl::Lock lock(port.port);
    port.port.process_unicast(lock, group, std::chrono::system_clock::now());
  }
  EXPECT_TRUE(WaitFor([&] { return port.received() == 5; }));
  // Opening UDP port 53 runs on the stack thread. Afterwards, the 129 UDP frames to port 53 go up.
  port.run([&](Stack::Internal) { port.port.onAddedUDP(53); });
  EXPECT_TRUE(port.port.isUDPPortOpen(53));
  // Eleven frames of 1514 bytes need two segments; 129 small ones too.
  RxPacketGroup big, many[2];
  std::vector<Bytes> more;
  more.reserve(300);
  for (int i = 0; i < 11; ++i) {
    more.push_back(Frame(Mac(0xb1), src, 1, 0, 0, 1514));
    big.add(Entry(more.back()));
  }
  for (int i = 0; i < 129; ++i) {
    more.push_back(Frame(Mac(0xb1), src, 17, 53));
    // `i / 128` puts the first 128 frames in `many[0]` and the last in `many[1]`.
    many[i / 128].add(Entry(more.back()));
  }
  // The pool belongs to the worker the port's scheduler runs on, which is the one that fills
  // segments for this port.
  RxSegmentPool& pool = pair.b.getRxSegmentPool(0, port.port.getProtocolStack().getScheduler().getWorkerIndex());
  const uint64_t before = pool.mAllocations.load();
  {
    FlowvanePortImpl::Lock lock(port.port);
    port.port.process_unicast(lock, big, std::chrono::system_clock::now());
    port.port.process_multicast(lock, many[0], std::chrono::system_clock::now());
    port.port.process_multicast(lock, many[1], std::chrono::system_clock::now());
  }
  EXPECT_TRUE(WaitFor([&] { return port.received() == 5 + 11 + 129; }));
  // Without the receive thread: 2 + 1 + 1. It may have taken (and zeroed) the count
  // meanwhile, and then what is left was counted since.
  const uint64_t after = pool.mAllocations.load();
  EXPECT_LE(after >= before ? after - before : after, 4u);
  // Every segment taken for the hand-off has returned to the pool once the frames went up.
  EXPECT_EQ(RxSegmentPool::kSegments, pool.available());

  // The stack holds back at 256 KiB of unsent data. The transmit thread is in a pass
  // meanwhile: a free queue would have the stack thread send the packets itself.
  std::unique_ptr<TxBigLock> pass = std::make_unique<TxBigLock>(pair.b, 0);
  // Four 64 KiB packets make 262144 bytes, 256 KiB. `allowedBefore` is read before the fourth
  // send, so a true result means the limit was reached only by that send.
  const bool tokens = port.run([&](Stack::Internal in) {
    const Bytes chunk(65536, 0);
    bool allowedBefore = true;
    for (int i = 0; i < 4; ++i) {
      allowedBefore = port.port.hasSendTokens();
      Stack::Packet packet;
      packet.push_front(chunk.data(), chunk.size());
      port.port.sendPacket(in, packet);
    }
    return allowedBefore && !port.port.getProtocolStack().hasTokens(std::chrono::steady_clock::now());
  });
  // Releasing the big lock lets the transmit thread run again. The packets stay pending until
  // `consume_impl` takes them below.
  pass.reset();
  EXPECT_TRUE(tokens);
  EXPECT_EQ(262144u, port.port.getPendingBytes());
  std::vector<Stack::Packet> out;
  TxLock lock(pair.b, 0);
  // Consuming the four pending packets returns their 262144 bytes and frees the send tokens again.
  EXPECT_EQ(262144u, port.port.consume_impl(lock, out, std::chrono::system_clock::now()));
  EXPECT_EQ(4u, out.size());
  EXPECT_TRUE(port.port.hasSendTokens());
}

// A backlog of frames that costs the stack 2 ms each, one segment a frame, handed off while
// the stack is held.
struct Backlog {
  // With 2 ms per frame, the 100 frames keep the stack busy for about 200 ms after the release.
  // The tests below can act in the middle of that.
  static constexpr int kFrames = 100;
  Backlog(Pair& pair) : port(*pair.ib, "p", 0xb1, false, milliseconds(2)) {
    for (int i = 0; i < kFrames; ++i) {
      frames.push_back(Frame(Mac(0xb1), Mac(0x0a), 1));
      frames.back()[18] = static_cast<uint8_t>(i);  // the IPv4 identification marks the order
    }
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This task blocks the stack thread until `release` is set, so all 100 hand-offs queue up
    // behind it.
    scheduler().dispatchImpl([released](Stack::Internal) { released.wait(); });
    for (int i = 0; i < kFrames; ++i) {
      // Each frame gets its own group, kept in `groups` for the fixture's lifetime, and is handed
      // off under the port lock.
      groups[i].add(Entry(frames[i]));
      FlowvanePortImpl::Lock lock(port.port);
      port.port.process_unicast(lock, groups[i], std::chrono::system_clock::now());
    }
    release.set_value();
  }
  const Stack::Scheduler& scheduler() { return port.port.getProtocolStack().getScheduler(); }
  // Every frame went up, in its order, and every segment is back in the pool.
  void expectAllInOrder(Pair& pair) {
    const std::vector<Bytes> payloads = port.ipv4->payloads();
    ASSERT_EQ(size_t(kFrames), payloads.size());
    // Byte 4 of each payload is the IPv4 identification's high byte, which the constructor set to
    // the frame's index.
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(i, payloads[i][4]) << i;
    EXPECT_EQ(RxSegmentPool::kSegments, pair.b.getRxSegmentPool(0, scheduler().getWorkerIndex()).available());
  }

  TestPort port;
  std::vector<Bytes> frames;
  std::vector<RxPacketGroup> groups{kFrames};
};

// A task given meanwhile runs after the frame in hand and at most one more, not after the
// whole backlog.
TEST(TrafficPortTest, TasksGoBetweenTheRunsOfABacklog) {
  Pair pair;
  Backlog backlog(pair);
  // Waits until the backlog is being drained, then gives a task. The count the task sees may
  // exceed the count given by at most the frame in hand plus one.
  ASSERT_TRUE(WaitFor([&] { return backlog.port.ipv4->count() >= 1; }));
  const size_t given = backlog.port.ipv4->count();
  const size_t ran = backlog.scheduler().do_dispatch([&](Stack::Internal) { return backlog.port.ipv4->count(); }).get();
  EXPECT_LE(ran, given + 2);
  // Seeing fewer than 100 shows the task did not wait for the whole backlog.
  EXPECT_LT(ran, size_t(Backlog::kFrames));
  ASSERT_TRUE(WaitFor([&] { return backlog.port.ipv4->count() == Backlog::kFrames; }));
  backlog.expectAllInOrder(pair);
}

// A port finalised meanwhile hands up what its drains took before its stack goes.
TEST(TrafficPortTest, AFinalisedPortHandsUpTheBacklogTakenFirst) {
  Pair pair;
  Backlog backlog(pair);
  ASSERT_TRUE(WaitFor([&] { return backlog.port.ipv4->count() >= 1; }));
  // Finalising while the backlog drains must still hand every frame up, in order, and return every
  // segment.
  backlog.port.finalize();
  backlog.expectAllInOrder(pair);
}

TEST(FrameClassificationTest, OnlyFirstFragmentsCarryTransportFlags) {
  const MACAddress a = Mac(1), b = Mac(2);
  struct Case {
    unsigned fragmentField;
    bool udp;
  } cases[] = {{0x0000, true}, {0x4000, true}, {0x2000, true}, {0x2010, false}, {0x0001, false}};
  for (const Case& c : cases) {
    const Bytes f = Frame(a, b, 17, 53, c.fragmentField);
    const PacketInfo info = ClassifyFrame(f.data(), static_cast<uint32_t>(f.size()));
    EXPECT_EQ(c.udp, info.isUDP()) << std::hex << c.fragmentField;
    EXPECT_TRUE(info.isIPv4());
    // Later fragments are still IPv4 but get no flow hash.
    if (!c.udp) { EXPECT_EQ(0u, info.mHash); }
  }
}

}  // namespace
}  // namespace Calverin
