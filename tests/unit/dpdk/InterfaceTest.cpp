/*
 * Tests PhysicalInterfaceImpl_DPDK against DPDK virtual devices: the two null devices that
 * StartDPDK brings up, and ring ethdevs that the tests build themselves. Results are read from two
 * places, the interface's getters and the log text held by LogCapture. Every test calls StartDPDK
 * before it constructs an interface. Fixtures number their rings and ports with a static counter,
 * so every name stays distinct within the process. The death test constructs the interface in a
 * child process and matches that process's exit code and message.
 */
#include <Calverin/Engine/PhysicalInterfaceImpl_DPDK.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxSnapshot.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxPacket.h>
#include <Calverin/Engine/TxSnapshot.h>

#include "DPDKTestSupport.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>

#include <fstream>

namespace Calverin {
namespace {

using namespace Testing;

// True when some captured text starts with prefix, because rfind with position 0 can only match at
// the very start.
bool HasLineStarting(const LogCapture& capture, const std::string& prefix) {
  for (const auto& text : capture.texts())
    if (text.rfind(prefix, 0) == 0) return true;
  return false;
}

// Counts texts that contain part anywhere; a text holding part twice still counts once.
int CountLines(const LogCapture& capture, const std::string& part) {
  int n = 0;
  for (const auto& text : capture.texts())
    if (text.find(part) != std::string::npos) ++n;
  return n;
}

TEST(DPDKInterfaceTest, NullDevicesComeUpOnOneEnvironment) {
  LogCapture capture(Logging::INFO);
  // The thread's affinity is read before and after construction: building interfaces whose cores
  // are all unpinned (-1) must leave the calling thread's CPU set unchanged.
  cpu_set_t before;
  pthread_getaffinity_np(pthread_self(), sizeof before, &before);
  StartDPDK();
  PhysicalInterfaceImpl_DPDK a(Cores("net_null0"), Descriptor("net_null0"));
  PhysicalInterfaceImpl_DPDK b(Cores("net_null1"), Descriptor("net_null1"));
  cpu_set_t after;
  pthread_getaffinity_np(pthread_self(), sizeof after, &after);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
  EXPECT_NE(a.getPortId(), b.getPortId());
  for (auto* i : {&a, &b}) {
    const std::string head = " === PhysicalInterface: " + i->getName() + " ===\n          Network Interface: " +
                             i->getNetworkInterfaceName() + "\n          Driver: net_null\n          Capabilities: ";
    EXPECT_TRUE(HasLineStarting(capture, head)) << head;
    EXPECT_EQ(0, i->getLinkStatus());
    EXPECT_EQ(10000000000ull, i->getLinkSpeed());  // net_null says 10G
    EXPECT_EQ(8192u, i->getMaximumFrameSize());
    EXPECT_EQ(4095u, i->getNumberOfVLANsSupported());
  }
  // 8178 is 14 less than the 8192 maximum frame size checked above.
  EXPECT_TRUE(capture.contains(a.getName() + ": Succesfully changed MTU to 8178"));
  // One descriptor line is expected per constructed interface, and two are built.
  EXPECT_EQ(2, CountLines(capture, "* Max Rx Descriptors: "));

  // A null device receives without end: the NIC counters are differences per call.
  a.start(std::chrono::system_clock::now());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Read after 300 ms of receiving, this first call covers everything since start and must be
  // positive.
  RxSnapshot rx;
  TxSnapshot tx;
  a.get_nic_stats(rx, tx);
  EXPECT_GT(rx.mNICFrames, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  a.finalize();
  RxSnapshot rx2;
  a.get_nic_stats(rx2, tx);
  // This call covers only the 50 ms since the previous one, so it stays well under ten times the
  // first; a running total would be larger than the first.
  EXPECT_LT(rx2.mNICFrames, rx.mNICFrames * 10);
  a.get_nic_stats(rx2, tx);
  // Nothing arrives after finalize, so the difference since the last call is zero.
  EXPECT_EQ(0u, rx2.mNICFrames);
}

TEST(DPDKInterfaceDeathTest, UnknownDeviceEndsTheProcess) {
  // The "threadsafe" style re-executes the test binary in the child, so the child does not inherit
  // a half-started DPDK from the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is a regex, which is why the parentheses are escaped; it ends at "error_code=", so
  // any code value matches.
  EXPECT_EXIT(
      {
        StartDPDK();
        PhysicalInterfaceImpl_DPDK i(Cores("net_nothing7"), Descriptor("net_nothing7"));
      },
      testing::ExitedWithCode(1),
      "GetDPDKPortIndex: no interface found with name: net_nothing7 \\(interface_name=net_nothing7\\) error_code=");
}

// Each ring serves as both the rx and the tx of its queue index, and Cores asks for that many rx
// queues, so queues sets the receive queue count that decides whether steering rules are needed.
struct SteeringFixture {
  SteeringFixture(InterfaceType type, unsigned interfaces, uint32_t offset, size_t queues) {
    StartDPDK();
    // rte_ring_create refuses a name already in use, so each fixture takes a fresh number for its
    // rings and port.
    static int n = 0;
    const std::string id = std::to_string(++n);
    std::vector<rte_ring*> rings;
    for (size_t q = 0; q < queues; ++q) rings.push_back(MakeRing("steer-" + id + "-" + std::to_string(q)));
    const std::string name = MakeRingPort("steer" + id, rings, rings);
    interface = std::make_unique<PhysicalInterfaceImpl_DPDK>(Cores(name, 1, queues),
                                                             Descriptor(name, type, interfaces, offset));
  }
  std::unique_ptr<PhysicalInterfaceImpl_DPDK> interface;
};

TEST(DPDKSteeringTest, OneReceiveQueueNeedsNoRules) {
  LogCapture capture(Logging::INFO);
  // A trunk with 3 interfaces at offset 10 uses VLANs offset + 2 + index, i.e. 12, 13 and 14.
  SteeringFixture f(Trunk, 3, 10, 1);
  EXPECT_TRUE(capture.contains("We don't need to add a flow rule for VLAN 12 because we have only one Rx Queue."));
  EXPECT_TRUE(capture.contains("We don't need to add a flow rule for VLAN 14 because we have only one Rx Queue."));
  EXPECT_TRUE(f.interface->getVLANFlows().empty());
  SteeringFixture g(NonTrunk, 1, 0, 1);
  const MACAddress mac = MACAddress::FromString("02:00:00:00:00:07");
  g.interface->registerFlowvanePort(0, mac);
  g.interface->unregisterFlowvanePort(0, mac);
  EXPECT_TRUE(capture.contains("We don't need to create a flow rule for 02:00:00:00:00:07 because we have only one Rx Queue."));
  EXPECT_TRUE(capture.contains("We don't need to remove a flow rule for 02:00:00:00:00:07 because we have only one Rx Queue."));
  EXPECT_TRUE(g.interface->getMACFlows().empty());
}

TEST(DPDKSteeringTest, RulesAreCountedPerKey) {
  // TRACE level is needed so that the validation failure lines are captured.
  LogCapture capture(Logging::TRACE);
  SteeringFixture trunk(Trunk, 3, 10, 2);
  std::vector<uint16_t> keys;
  // The comparison below expects the entries in ascending VLAN order, each counted once.
  for (const auto& entry : trunk.interface->getVLANFlows()) {
    keys.push_back(entry.first);
    EXPECT_EQ(1, entry.second.mCount);
  }
  EXPECT_EQ((std::vector<uint16_t>{12, 13, 14}), keys);
  // The ring device has no flow support: the entries stay, without rules.
  EXPECT_EQ(3, CountLines(capture, "PhysicalInterfaceImpl_DPDK::addRxFlowEntry_VLAN: validation failed. flow_error="));
  trunk.interface->registerFlowvanePort(1, MACAddress::FromString("02:00:00:00:00:01"));
  EXPECT_TRUE(trunk.interface->getMACFlows().empty());  // trunks steer by VLAN only

  SteeringFixture f(NonTrunk, 1, 0, 2);
  const MACAddress mac = MACAddress::FromString("02:00:00:00:00:09");
  f.interface->registerFlowvanePort(0, mac);
  // Registering the same MAC for a second port adds no entry: it logs "already exists" and raises
  // the count to 2.
  f.interface->registerFlowvanePort(1, mac);
  EXPECT_TRUE(capture.contains("PhysicalInterfaceImpl_DPDK::addRxFlowvanePort: already exists: 02:00:00:00:00:09"));
  ASSERT_EQ(1u, f.interface->getMACFlows().size());
  EXPECT_EQ(2, f.interface->getMACFlows().at(mac).mCount);
  // Unregistering one of two registrations only lowers the count, and the entry remains.
  f.interface->unregisterFlowvanePort(1, mac);
  EXPECT_TRUE(capture.contains(
      "PhysicalInterfaceImpl_DPDK::removeRxFlowvanePort: removing one of multiple. mac=02:00:00:00:00:09 new_count=1"));
  f.interface->unregisterFlowvanePort(0, mac);
  EXPECT_TRUE(f.interface->getMACFlows().empty());
  // Once the last registration is gone, another unregister only logs "not found" and leaves the
  // map empty.
  f.interface->unregisterFlowvanePort(0, mac);
  EXPECT_TRUE(capture.contains("PhysicalInterfaceImpl_DPDK::removeRxFlowvanePort: not found for mac=02:00:00:00:00:09"));
  EXPECT_TRUE(f.interface->getMACFlows().empty());
  // VLAN 99 was never added, so removing it is a logged no-op.
  f.interface->removeRxFlowEntry_VLAN(0, 99);
  EXPECT_TRUE(capture.contains("PhysicalInterfaceImpl_DPDK::removeRxFlowEntry_VLAN: not found for vlan_id=99"));
}

// Capture is switched on in flowvane_cfg.xml just before construction and reset right after, so
// the setting is taken up while the interface is being built; interfaces made later in the process
// see capture off.
TEST(DPDKInterfaceTest, DebugCaptureHoldsBothDirections) {
  StartDPDK();
  const std::string config = ConfigFolder() + "/flowvane_cfg.xml";
  std::ofstream(config) << "<globalconfig><debugconfiguration><lowlevelcapture>yes</lowlevelcapture>"
                           "</debugconfiguration></globalconfig>\n";
  LogCapture capture(Logging::CRITICAL);
  rte_ring* ring = MakeRing("capture-ring");
  const std::string name = MakeRingPort("capture", {ring}, {ring});  // what it sends, it receives
  auto interface = std::make_unique<PhysicalInterfaceImpl_DPDK>(Cores(name), Descriptor(name));
  std::ofstream(config) << "<globalconfig/>\n";
  ASSERT_NE(nullptr, interface->getDebugCapture());
  const std::string path = interface->getDebugCapture()->getFileName();
  // The file name uses the port id plus one; for example, port id 4 ends in "_nontrunk-5.pcap".
  const std::string suffix = "_nontrunk-" + std::to_string(interface->getPortId() + 1) + ".pcap";
  // The 7 is the length of "/DEBUG_".
  EXPECT_EQ(ConfigFolder() + "/DEBUG_", path.substr(0, ConfigFolder().size() + 7));
  EXPECT_EQ(suffix, path.substr(path.size() - suffix.size()));
  EXPECT_TRUE(capture.contains("Creating debug capture: " + path));

  // Frames sent go into the ring and come back as received ones.
  TxSnapshot tx;
  SpinFlag flag;
  std::vector<uint8_t> frame(100, 0xAB);
  TxPacket packet(frame.data(), frame.data() + frame.size(), 0);
  {
    TxLock lock(flag);
    // Five copies are queued under one TxLock. Nothing reaches the ring until the flush below, and
    // the port receives from that same ring.
    for (int i = 0; i < 5; ++i) interface->getDPDKTxQueue(0).send_later(lock, packet, tx, interface->getDebugCapture());
  }
  interface->flush(0, tx);
  // One interface, so the batch needs one slot.
  RxBatch batch(1);
  RxSnapshot rx;
  interface->do_receive_batch(0, batch, rx, std::chrono::system_clock::now());
  EXPECT_EQ(5u, batch.mFrameCount);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The sleep lets pending capture writes land, and destroying the interface closes the file
  // before it is read.
  interface.reset();
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A pcap file is a 24-byte global header plus records with 16-byte headers; 5 sent and 5
  // received 100-byte frames give 24 + 10 × 116 = 1184 bytes.
  EXPECT_EQ(24u + 10u * (16 + 100), bytes.size());
  int files = 0;
  DIR* dir = opendir(ConfigFolder().c_str());
  while (dirent* entry = readdir(dir)) files += std::string(entry->d_name).rfind("DEBUG_", 0) == 0;
  closedir(dir);
  EXPECT_EQ(1, files);
}

}  // namespace
}  // namespace Calverin
