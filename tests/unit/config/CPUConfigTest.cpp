/*
 * Checks how cores are handed out, and which CPU plans result, on hosts faked by FakeHost. The
 * allocator tests trace the core order, claims, and shared and exclusive allocation. The plan
 * tests print each generated plan and compare it with the expected text or error, so a change in
 * allocation order shows as a changed line. A last test pins down which cores count as shared.
 */
#include "ConfigTestSupport.h"

#include <Calverin/CPUConfig.h>
#include <Calverin/CoreAllocator.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace Calverin;
using Calverin::Testing::FakeHost;
using Calverin::Testing::LogCapture;

namespace {

std::string Print(const CPUConfig& plan) {
  std::ostringstream os;
  plan.print(os);
  return os.str();
}

std::vector<InterfaceDescriptor> Interfaces(std::initializer_list<const char*> names) {
  std::vector<InterfaceDescriptor> list;
  for (const char* name : names) {
    InterfaceDescriptor d;
    d.name = name;
    list.push_back(d);
  }
  return list;
}

// The allocator's core ids, in its own order.
std::vector<std::uint32_t> Order(const CoreAllocator& allocator) {
  std::vector<std::uint32_t> ids;
  for (const auto& core : allocator.getCores()) ids.push_back(core.id);
  return ids;
}

}  // namespace

TEST(CoreAllocator, LeavesOutTheFirstCoreOfNodeZeroAndDefersTheOthers) {
  FakeHost host;
  host.node(0, 0, 3).node(1, 4, 7);
  LogCapture capture;
  CoreAllocator allocator;
  // Core 0 of node 0 is left out, and the first core of node 1 (4) moves to the end, giving 1 2 3
  // 5 6 7 4.
  EXPECT_EQ(Order(allocator), (std::vector<std::uint32_t>{1, 2, 3, 5, 6, 7, 4}));
  EXPECT_EQ(allocator.getAllocations(), 0u);
  EXPECT_TRUE(capture.contains("############### ADD CPU: Node=1 Core=4"));
  EXPECT_FALSE(capture.contains("############### ADD CPU: Node=0 Core=0"));
}

TEST(CoreAllocator, ClaimsAndExclusiveCores) {
  FakeHost host;
  host.node(0, 0, 3).node(1, 4, 7);
  CoreAllocator allocator;
  allocator.claimCore(2);
  EXPECT_EQ(allocator.getAllocations(), 1u);
  EXPECT_THROW(
      try { allocator.claimCore(2); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CoreAllocator::claimCore: coreid already claimed: 2");
        // Rethrown so that EXPECT_THROW still sees the error after its text is checked.
        throw;
      },
      std::runtime_error);
  allocator.claimCore(0);   // left out of the allocator: accepted, nothing reserved
  allocator.claimCore(99);  // not on this host
  // Only the claim of core 2 counts; claims of cores the allocator lacks are accepted and ignored.
  EXPECT_EQ(allocator.getAllocations(), 1u);

  // Core 2 is claimed, so core 1 is the first usable core on node 0.
  EXPECT_EQ(allocator.allocateCore(0), 1u);
  try {
    allocator.claimCore(1);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CoreAllocator::claimCore: coreid already in use: 1");
  }
  // Core 1 is shared and idle otherwise, yet never handed out exclusively.
  EXPECT_EQ(allocator.allocateExclusiveCore(0), 3u);
  EXPECT_EQ(allocator.getAllocations(), 2u) << "exclusive allocation does not count";
  try {
    // All three usable cores of node 0 (1, 2 and 3) are now taken.
    allocator.allocateExclusiveCore(0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "CoreAllocator::allocateExclusiveCore: failed to find a free core on node 0. Please check the cpu "
                 "configuration in flowvane_cfg.xml.");
  }
  // Node 1's first core in order is 5, since 4 is deferred.
  EXPECT_EQ(allocator.allocateExclusiveCore(1), 5u);
}

TEST(CoreAllocator, AllocateCorePrefersFewUsesThenTheNodeThenOrder) {
  FakeHost host;
  host.node(0, 0, 2).node(1, 3, 4);  // order 1 2 4 3
  CoreAllocator allocator;
  std::vector<std::uint32_t> got;
  // Fewest uses wins, then the asked node, then the order. 4 and 3 come first (node 1, unused),
  // then 1 and 2 (unused beats node 1 used once), then 4 and 3 again.
  for (int i = 0; i < 6; ++i) got.push_back(allocator.allocateCore(1));
  EXPECT_EQ(got, (std::vector<std::uint32_t>{4, 3, 1, 2, 4, 3}));
  EXPECT_EQ(allocator.getAllocations(), 6u);

  CoreAllocator all;
  // With all four usable cores claimed, allocateCore has nothing to give on any node.
  for (std::uint32_t id : {1u, 2u, 3u, 4u}) all.claimCore(id);
  try {
    all.allocateCore(0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CoreAllocator::allocateCore: all cores are marked as claimed!");
  }
}

TEST(CoreAllocator, HostWithoutUsableCoreFailsClearly) {
  FakeHost host;
  // Only core 0, which is left out, so the allocator holds no cores.
  host.node(0, 0, 0);
  CoreAllocator allocator;
  EXPECT_TRUE(allocator.getCores().empty());
  EXPECT_THROW(allocator.allocateCore(0), std::runtime_error);
  // Plan generation fails as well, even with no interfaces.
  EXPECT_THROW(CPUConfig::GenerateConfig({}), std::runtime_error);
}

TEST(CPUConfig, PrintFormat) {
  FakeHost host;
  host.node(0, 0, 1);
  CPUConfig plan;
  plan.mastercore = 1;
  NodeLocalCPUConfig node;
  node.node = 0;
  // The fields are name, node, txcores and rxcores, as the printout shows.
  node.ports.push_back(PortLocalCPUConfig{"enp1s0f0", 0, {5, 6, 7}, {2, 3, 4}});
  node.stackcores = {8, 9};
  plan.nodes.push_back(node);
  EXPECT_EQ(Print(plan),
            "\n=== CPU config ==="
            "\n  mastercore: 1"
            "\n  node0:"
            "\n    enp1s0f0:"
            "\n      txcores: 5 6 7"
            "\n      rxcores: 2 3 4"
            "\n    stackcores: 8 9\n");
  // A default plan prints only master core 0, with no node sections.
  EXPECT_EQ(Print(CPUConfig()), "\n=== CPU config ===\n  mastercore: 0\n");
}

// Generated plans on injected hosts: each case is a host, the interfaces, and either the
// printed plan or the error.
TEST(CPUConfig, GeneratedPlans) {
  struct Host {
    unsigned node, first, last;
  };
  struct Case {
    const char* what;
    std::vector<Host> host;
    std::vector<std::pair<const char*, const char*>> pci;  // PCI address, numa_node text
    std::vector<InterfaceDescriptor> interfaces;
    const char* printed;  // nullptr when generation fails
    const char* error;
  };
  // Each interface takes three receive and three transmit cores on its node after master core 1,
  // and leftover cores become stack cores. Two interfaces would need 13 = 1 + 2 × 6 cores where
  // only 7 are usable, hence the error. In the node-1-only case, receive gets 5 6 7 and transmit
  // gets the deferred 4, then node 0's 2 and 3.
  const Case cases[] = {
      {"one node, 8 cores, one interface",
       {{0, 0, 7}},
       {},
       Interfaces({"enp1s0f0"}),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    enp1s0f0:\n      txcores: 5 6 7\n      rxcores: 2 3 4"
       "\n    stackcores:\n",
       nullptr},
      {"one node, 16 cores",
       {{0, 0, 15}},
       {},
       Interfaces({"enp1s0f0"}),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    enp1s0f0:\n      txcores: 5 6 7\n      rxcores: 2 3 4"
       "\n    stackcores: 8 9 10 11 12 13 14 15\n",
       nullptr},
      {"one node, 8 cores, two interfaces", {{0, 0, 7}}, {}, Interfaces({"enp1s0f0", "enp1s0f1"}), nullptr,
       "Tried to allocate too many cores: 13 out of 7."},
      {"no interface", {{0, 0, 7}}, {}, {}, "\n=== CPU config ===\n  mastercore: 1\n", nullptr},
      {"two nodes, interface on node 1 only",
       {{0, 0, 3}, {1, 4, 7}},
       {{"0000:81:00.0", "1"}},
       Interfaces({"enp129s0f0"}),
       "\n=== CPU config ===\n  mastercore: 1\n  node1:\n    enp129s0f0:\n      txcores: 4 2 3\n      rxcores: 5 6 7"
       "\n    stackcores:\n",
       nullptr},
      {"two nodes, interfaces on both: each keeps its own cores",
       {{0, 0, 11}, {1, 12, 23}},
       {{"0000:01:00.0", "0"}, {"0000:81:00.0", "1"}},
       Interfaces({"enp1s0f0", "enp129s0f0"}),
       "\n=== CPU config ===\n  mastercore: 1"
       "\n  node0:\n    enp1s0f0:\n      txcores: 5 6 7\n      rxcores: 2 3 4\n    stackcores: 8 9 10 11"
       "\n  node1:\n    enp129s0f0:\n      txcores: 16 17 18\n      rxcores: 13 14 15"
       "\n    stackcores: 19 20 21 22 23 12\n",
       nullptr},
      {"two nodes just large enough for one interface each",
       {{0, 0, 7}, {1, 8, 15}},
       {{"0000:01:00.0", "0"}, {"0000:81:00.0", "1"}},
       Interfaces({"enp1s0f0", "enp129s0f0"}),
       "\n=== CPU config ===\n  mastercore: 1"
       "\n  node0:\n    enp1s0f0:\n      txcores: 5 6 7\n      rxcores: 2 3 4\n    stackcores:"
       "\n  node1:\n    enp129s0f0:\n      txcores: 12 13 14\n      rxcores: 9 10 11\n    stackcores: 15 8\n",
       nullptr},
      {"a node without interfaces shares its cores out",
       {{0, 0, 7}, {1, 8, 15}, {2, 16, 19}},
       {{"0000:01:00.0", "0"}, {"0000:81:00.0", "1"}},
       Interfaces({"enp1s0f0", "enp129s0f0"}),
       "\n=== CPU config ===\n  mastercore: 1"
       "\n  node0:\n    enp1s0f0:\n      txcores: 5 6 7\n      rxcores: 2 3 4\n    stackcores: 17 18"
       "\n  node1:\n    enp129s0f0:\n      txcores: 12 13 14\n      rxcores: 9 10 11\n    stackcores: 15 8 19 16\n",
       nullptr},
      {"unknown node: the bus number decides",
       {{0, 0, 7}, {1, 8, 15}},
       {{"0000:81:00.0", "-1"}},
       Interfaces({"enp129s0f0"}),
       "\n=== CPU config ===\n  mastercore: 1\n  node1:\n    enp129s0f0:\n      txcores: 12 13 14\n      rxcores: 9 10 11"
       "\n    stackcores: 15 8 2 3 4 5 6 7\n",
       nullptr},
      {"unknown node and a name without function", {{0, 0, 7}, {1, 8, 15}}, {{"0000:03:00.0", "-1"}},
       Interfaces({"enp3s0"}), nullptr, "Failed to parse interface name: enp3s0"},
      {"a software interface counts as node 0",
       {{0, 0, 7}, {1, 8, 15}},
       {},
       Interfaces({"virtual0"}),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    virtual0:\n      txcores: 5 6 7\n      rxcores: 2 3 4"
       "\n    stackcores: 9 10 11 12 13 14 15 8\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    for (const auto& n : c.host) host.node(n.node, n.first, n.last);
    // pciNode sets an address's numa_node text. With "-1" the node is unknown, and the case labels
    // show the interface name's bus number deciding; a name without a function part fails.
    for (const auto& p : c.pci) host.pciNode(p.first, p.second);
    try {
      const CPUConfig plan = CPUConfig::GenerateConfig(c.interfaces);
      ASSERT_NE(c.printed, nullptr) << "generated " << Print(plan);
      EXPECT_EQ(Print(plan), c.printed);
      // The count of shared allocations stays within the number of usable cores.
      EXPECT_LE(plan.allocator.getAllocations(), plan.allocator.getCores().size());
    } catch (const std::runtime_error& e) {
      // An error is accepted only when the case expects one, and only with its exact text.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(CPUConfig, UnknownInterfaceNodeIsWarnedAbout) {
  FakeHost host;
  // The numa_node text "-1" leaves the interface's node unknown, which triggers the warning.
  host.node(0, 0, 7).node(1, 8, 15).pciNode("0000:81:00.0", "-1");
  LogCapture capture;
  CPUConfig::GenerateConfig(Interfaces({"enp129s0f0"}));
  EXPECT_TRUE(capture.contains("Linux failed to detect NUMA node of interface enp129s0f0"));
}

// A core counts as shared when two threads of the plan are pinned to it, whichever kind
// they are (the main thread, stack workers, receive and transmit threads).
TEST(CPUConfig, SharedCoresAreThoseOfTwoThreadsOrMore) {
  struct Case {
    const char* what;
    std::int32_t master;
    std::vector<std::int32_t> stack, rx0, tx0, rx1, tx1;
    std::set<std::int32_t> shared;
  };
  const Case cases[] = {
      {"everything on core 0", 0, {0}, {0}, {0}, {0}, {0}, {0}},
      {"a core for each thread", 1, {2}, {3}, {4}, {5}, {6}, {}},
      {"a packet core that is a stack core", 1, {2, 3}, {3}, {4}, {5}, {6}, {3}},
      {"a packet core that is the master core", 1, {2}, {3}, {1}, {5}, {6}, {1}},
      {"two interfaces on one receive core", 1, {2}, {3}, {4}, {3}, {6}, {3}},
      {"receive and transmit thread of one interface", 1, {2}, {3, 7}, {7}, {5}, {6}, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPUConfig plan;
    plan.mastercore = c.master;
    NodeLocalCPUConfig node;
    node.stackcores = c.stack;
    // The field order is name, node, txcores, rxcores, so tx comes before rx here.
    node.ports.push_back(PortLocalCPUConfig{"virtual0", 0, c.tx0, c.rx0});
    node.ports.push_back(PortLocalCPUConfig{"virtual1", 0, c.tx1, c.rx1});
    plan.nodes.push_back(node);
    // A core is shared when two threads use it. Examples are master 1 together with transmit core
    // 1, or rx0 {3, 7} together with tx0 {7}.
    EXPECT_EQ(c.shared, plan.getSharedCores());
  }
}
