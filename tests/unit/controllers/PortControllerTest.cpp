/*
 * Drives FlowvanePortController ports on a server prepared over the software interfaces virtual0
 * and virtual1, and checks their defaults, the checks that refuse settings, how an IP layer
 * freezes the link settings, per-port counter baselines, and how schedules under a port are
 * prepared, started and cancelled, both directly and over RPC. Every port comes from makePort,
 * which records the port and its id so the fixture destructor can destroy the ones still
 * registered before the server shuts down. Stack state is read or changed only inside do_dispatch
 * calls on the port's stack scheduler, and each call is waited on with get().
 */
#include <Calverin/Controllers/AbstractScheduleController.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Engine/InterfaceCounters.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/Engine/RxPacket.h>
#include <Calverin/Engine/RxPacketGroup.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>

#include "TestTree.h"

#include <Calverin/FlowvaneExceptionMapper.h>
#include <Calverin/commands/ServerCommands.h>

#include <RpcTestClient.h>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include <Calverin/Stack/ICMPv4Protocol.h>
#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>

#include <Failures.h>
#include <SoftwarePair.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <memory>
#include <string>

using namespace Calverin;
namespace fs = std::filesystem;
namespace C = Calverin::Communication;

namespace {

using Calverin::Testing::FailureOf;

// A layer that takes an EtherType and does nothing with it.
class Squatter : public Stack::Protocol {
 public:
  // Built with a default PopFunction; the tests only need it to hold an EtherType slot.
  explicit Squatter(Stack::ProtocolStack& stack) : Stack::Protocol(stack, Stack::Protocol::PopFunction()) {}
  // Both overloads return the layer itself rather than another layer of the stack.
  Stack::Protocol& getLLP() override { return *this; }
  const Stack::Protocol& getLLP() const override { return *this; }
};

// A port server on the two software interfaces, without RPC clients.
class PortControllerTest : public ::testing::Test {
 protected:
  // The process id in the directory name keeps separate runs of the test binary on one machine
  // from sharing files; SetUpSoftwarePair prepares mServer using that directory.
  PortControllerTest() : mPath(fs::temp_directory_path() / ("fv-port-" + std::to_string(::getpid()))) {
    Testing::SetUpSoftwarePair(mServer, mPath);
  }
  ~PortControllerTest() override {
    // A test may destroy a port itself, so the stored id is looked up first and destroy is called
    // only on ports still registered; the id comes from mIds because a destroyed port must not be
    // asked for it.
    for (FlowvanePortController* port : mPorts) {
      if (RPC::ServerObjectInterface::FindInterfaceById(mIds.at(port))) port->destroy();
    }
    // Ports are destroyed before the server shuts down, and the directory is removed last.
    mServer.shutdown();
    fs::remove_all(mPath);
  }

  FlowvanePortController& makePort(const std::string& interface = "virtual0", const std::string& name = "east") {
    // The port and its id are recorded at once, while the port is certainly alive.
    FlowvanePortController& port = FlowvanePortController::Create(FlowvaneInterface::GetByName(interface), name);
    mPorts.push_back(&port);
    mIds.emplace(&port, port.getRemoteId());
    return port;
  }

  // Occupies the IPv4 EtherType on the port's Ethernet layer with a layer that is not
  // IPv4, so that building the IPv4 layer fails on the stack thread.
  static std::shared_ptr<Stack::Protocol> blockIPv4(FlowvanePortController& port) {
    Stack::ProtocolStack& stack = port.getProtocolStack();
    // do_dispatch runs the lambda on the stack thread and get() blocks until it returns, so the
    // registration is done before the caller goes on.
    return stack.getScheduler()
        .do_dispatch([&stack](Stack::Internal in) -> std::shared_ptr<Stack::Protocol> {
          // getProtocol yields a const reference, so the const is cast away in order to register
          // on the Ethernet layer.
          auto& ethernet = const_cast<Stack::EthernetProtocol&>(stack.getProtocol<Stack::EthernetProtocol>(in));
          auto blocker = std::make_shared<Squatter>(stack);
          // Ethernet is handed only a reference; the caller holds the returned pointer for as long
          // as the squatter should live.
          ethernet.registerProtocol(in, Stack::EtherType::IPv4(), *blocker);
          return blocker;
        })
        .get();
  }

  fs::path mPath;
  FlowvaneServer mServer;
  std::vector<FlowvanePortController*> mPorts;
  // Keeps each port's id apart from the port, so the destructor can check it without touching a
  // destroyed port.
  std::map<FlowvanePortController*, RPC::RemoteId> mIds;
};

}  // namespace

TEST_F(PortControllerTest, NewPortHasDefaultsAndCountsAsUserOfItsInterface) {
  FlowvanePortController& port = makePort();
  EXPECT_EQ(port.getMDL(), 1514);
  EXPECT_EQ(port.getVLANCount(), 0);
  EXPECT_GE(port.getMaximumSupportedVLANs(), 1);
  EXPECT_LE(port.getMaximumSupportedVLANs(), 4);
  EXPECT_EQ(port.getSnapshotInterval(), 1000000000);
  EXPECT_EQ(port.getSnapshotBufferLength(), 6u);
  EXPECT_FALSE(port.isAttached());
  // getUsers maps an interface id to the names of the ports on it; the new port east is the one
  // user of virtual0.
  EXPECT_EQ(mServer.getUsers().at(RPC::RemoteId(std::string("virtual0"))), std::vector<std::string>{"east"});

  const auto result = port.getResult();
  // Each half of a fresh result lists four counter ids, the entries present even for an empty set,
  // with nothing counted yet.
  for (const auto* half : {&result.mSnapshot.mUnicast, &result.mSnapshot.mMulticast}) {
    EXPECT_EQ(half->first.size(), 4u);
    EXPECT_EQ(half->second[0], 0);  // packets
    EXPECT_EQ(half->second[1], 0);  // bytes
  }
  const RPC::RemoteId id = port.getRemoteId();
  // The id is taken before destroy because the port must not be used afterwards; destroy
  // unregisters it and takes it off its interface's user list.
  port.destroy();
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(id), nullptr);
  EXPECT_TRUE(mServer.getUsers().at(RPC::RemoteId(std::string("virtual0"))).empty());
}

TEST_F(PortControllerTest, VLANTagsMaskFieldsAndStopAtTheMaximum) {
  FlowvanePortController& port = makePort();
  const int maximum = port.getMaximumSupportedVLANs();
  // With no tags, reading index 0 throws rather than returning a default.
  EXPECT_THROW(port.getVLANId(0), std::out_of_range);
  for (int i = 0; i < maximum; ++i) port.addVLANTag();
  // Once the maximum is reached, one more tag fails with MaxVLANCountExceeded whose text is the
  // maximum, and the count stays put.
  EXPECT_EQ(FailureOf<C::MaxVLANCountExceeded>([&] { port.addVLANTag(); }), std::to_string(maximum));
  EXPECT_EQ(port.getVLANCount(), maximum);

  port.setVLANPriority(0, 5);
  port.setVLANDropEligible(0, true);
  // Ids keep only twelve bits: 0x1ABC is stored as 0xABC.
  port.setVLANId(0, 0x1ABC);
  EXPECT_EQ(port.getVLANId(0), 0xABC);
  EXPECT_EQ(port.getVLANPriority(0), 5);
  EXPECT_TRUE(port.getVLANDropEligible(0));
  // Priority keeps three bits, so 0xF reads back as 7, and the id is left as it was.
  port.setVLANPriority(0, 0xF);
  EXPECT_EQ(port.getVLANPriority(0), 7);
  EXPECT_EQ(port.getVLANId(0), 0xABC);

  // The last tag reports 0x8100; every other index, even -1 or past the end, reports 0x88A8
  // without throwing, unlike the other VLAN getters.
  EXPECT_EQ(port.getVLANProtocolId(maximum - 1), 0x8100);
  for (int index : {-1, maximum, 7}) EXPECT_EQ(port.getVLANProtocolId(index), 0x88A8) << index;
  if (maximum > 1) { EXPECT_EQ(port.getVLANProtocolId(0), 0x88A8); }
  // Setters and the other getters throw for an index outside the tags in use.
  EXPECT_THROW(port.setVLANId(maximum, 1), std::out_of_range);
  EXPECT_THROW(port.getVLANPriority(-1), std::out_of_range);
}

TEST_F(PortControllerTest, RefusalsLeaveTheValueAsItWas) {
  FlowvanePortController& port = makePort();
  const int maximum = port.getMaximumMDL();
  // The maximum itself is accepted; one above is refused with InvalidConfig naming the rejected
  // value, and the MDL keeps the maximum.
  port.setMDL(maximum);
  EXPECT_EQ(port.getMDL(), maximum);
  EXPECT_EQ(FailureOf<C::InvalidConfig>([&] { port.setMDL(maximum + 1); }), std::to_string(maximum + 1));
  EXPECT_EQ(port.getMDL(), maximum);

  // Zero and negative intervals throw before anything changes, so the default stays.
  EXPECT_THROW(port.setSnapshotInterval(std::chrono::nanoseconds(0)), InterfaceCounters::InvalidSnapshotInterval);
  EXPECT_THROW(port.setSnapshotInterval(std::chrono::nanoseconds(-5)), InterfaceCounters::InvalidSnapshotInterval);
  EXPECT_EQ(port.getSnapshotInterval(), 1000000000);

  // Lengths above 1000000 or below zero fail with ConfigError carrying the value; 1000000 itself
  // is the largest accepted.
  for (std::int64_t bad : {std::int64_t{1000001}, std::int64_t{-1}}) {
    EXPECT_EQ(FailureOf<C::ConfigError>([&] { port.setSnapshotBufferLength(bad); }),
              "Invalid snapshot buffer length: " + std::to_string(bad));
  }
  EXPECT_EQ(port.getSnapshotBufferLength(), 6u);
  port.setSnapshotBufferLength(1000000);
  EXPECT_EQ(port.getSnapshotBufferLength(), 1000000u);
}

TEST_F(PortControllerTest, AnIPLayerFreezesTagsMacAndMDLButNotTheCountCheck) {
  FlowvanePortController& port = makePort();
  port.addVLANTag();
  port.setVLANId(0, 100);
  port.setMac(MACAddress::FromString("02:00:00:00:00:05"));
  // Adding the first IP layer attaches the port.
  port.addIPv4Protocol();
  EXPECT_TRUE(port.isAttached());
  // The echo protocol comes with IPv4.
  bool hasEcho = false;
  // The stack is searched on its own thread; get() waits, so hasEcho is set before it is checked.
  port.getProtocolStack().getScheduler().do_dispatch([&](Stack::Internal in) {
    hasEcho = port.getProtocolStack().findProtocol<Stack::ICMPv4Protocol>(in) != nullptr;
  }).get();
  EXPECT_TRUE(hasEcho);

  // Each refused change reports ProtocolInUse with the text IP, and the values read afterwards
  // show none of them took effect.
  const auto inUse = [&](const std::function<void()>& f) { EXPECT_EQ(FailureOf<C::ProtocolInUse>(f), "IP"); };
  inUse([&] { port.addIPv4Protocol(); });
  inUse([&] { port.setVLANId(0, 5); });
  inUse([&] { port.setVLANPriority(0, 5); });
  inUse([&] { port.setVLANDropEligible(0, true); });
  inUse([&] { port.setMac(MACAddress::FromString("02:00:00:00:00:06")); });
  inUse([&] { port.setMDL(1000); });
  EXPECT_EQ(port.getVLANId(0), 100);
  EXPECT_EQ(port.getMac().toString(), MACAddress::FromString("02:00:00:00:00:05").toString());
  EXPECT_EQ(port.getMDL(), 1514);

  // One tag is already in use, so this runs only when the maximum is above one.
  if (port.getVLANCount() < port.getMaximumSupportedVLANs()) inUse([&] { port.addVLANTag(); });

  // The count check comes first: a full list answers MaxVLANCountExceeded even with IP.
  FlowvanePortController& full = makePort("virtual1", "full");
  while (full.getVLANCount() < full.getMaximumSupportedVLANs()) full.addVLANTag();
  full.addIPv4Protocol();
  // The text is again the maximum count, not the IP refusal.
  EXPECT_EQ(FailureOf<C::MaxVLANCountExceeded>([&] { full.addVLANTag(); }),
            std::to_string(full.getMaximumSupportedVLANs()));
}

// IPv6 over the port's Ethernet layer, with the ICMPv6 echo protocol above it and the port's
// VLAN tags below; it counts as the port's IP layer like IPv4, either way round.
TEST_F(PortControllerTest, AnIPv6LayerIsTheIPLayerToo) {
  FlowvanePortController& port = makePort();
  port.addVLANTag();
  port.setVLANId(0, 7);
  port.setMac(MACAddress::FromString("00:11:22:33:44:55"));
  // addIPv6Protocol returns the new layer, which is then inspected on the stack thread.
  Stack::IPv6Protocol& ipv6 = port.addIPv6Protocol();
  EXPECT_TRUE(port.isAttached());
  Stack::ProtocolStack& stack = port.getProtocolStack();
  stack.getScheduler().do_dispatch([&](Stack::Internal in) {
    // The link-local address is built from the MAC in EUI-64 form: 00:11:22:33:44:55 gets its
    // universal/local bit flipped to 02 and ff:fe inserted in the middle, giving
    // fe80::211:22ff:fe33:4455.
    EXPECT_EQ(ipv6.getLinkLocalAddress(), IPv6Address::FromString("fe80::211:22ff:fe33:4455"));
    // IPv6 sits on Ethernet under the IPv6 EtherType, and ICMPv6 sits on IPv6 under next-header
    // value 58.
    EXPECT_EQ(stack.findRegistered<Stack::EthernetProtocol>(Stack::EtherType::IPv6().getValue()), &ipv6);
    const auto* icmp = stack.findProtocol<Stack::ICMPv6Protocol>(in);
    // ASSERT_NE returns from the lambda on failure, so the checks after it are skipped.
    ASSERT_NE(icmp, nullptr);
    EXPECT_EQ(stack.findRegistered<Stack::IPv6Protocol>(58), icmp);
    // The one tag added before IPv6 stays on the Ethernet layer.
    EXPECT_EQ(stack.getProtocol<Stack::EthernetProtocol>(in).getVLANCount(), 1u);
  }).get();
  const auto inUse = [&](const std::function<void()>& f) { EXPECT_EQ(FailureOf<C::ProtocolInUse>(f), "IP"); };
  // A second IP layer of either family is refused, as is a MAC change.
  inUse([&] { port.addIPv6Protocol(); });
  inUse([&] { port.addIPv4Protocol(); });
  inUse([&] { port.setMac(MACAddress::FromString("02:00:00:00:00:06")); });

  FlowvanePortController& other = makePort("virtual1", "v4first");
  other.addIPv4Protocol();
  inUse([&] { other.addIPv6Protocol(); });
}

TEST_F(PortControllerTest, FailedFirstIPLayerDetachesThePortAgain) {
  FlowvanePortController& port = makePort();
  // Held for the whole test so the IPv4 slot stays taken.
  std::shared_ptr<Stack::Protocol> blocker = blockIPv4(port);
  // Building IPv4 fails because its EtherType is taken, and the exception reaches the caller of
  // addIPv4Protocol.
  EXPECT_THROW(port.addIPv4Protocol(), Stack::ProtocolStack::ProtocolAlreadyRegistered);
  // The failure undoes the attach made for the first IP layer.
  EXPECT_FALSE(port.isAttached());
  // No IP layer came of it: the port stays configurable.
  port.setMDL(1000);
  EXPECT_EQ(port.getMDL(), 1000);
  // The port is destroyed here, so the list is emptied and the destructor has nothing left to do
  // for it.
  port.destroy();
  mPorts.clear();
}

TEST_F(PortControllerTest, CapabilitiesAreTheFixedListInOrder) {
  FlowvanePortController& port = makePort();
  const auto list = port.getCapabilities();
  std::vector<int> types;
  for (const auto& c : list.mBoolCapabilities) {
    types.push_back(static_cast<int>(c.mType));
    EXPECT_EQ(c.mVersion, "2.0.0");
    EXPECT_TRUE(c.mValue);
  }
  // The bool capability type values, in the order they must be reported.
  EXPECT_EQ(types, (std::vector<int>{1, 2, 100, 101, 102, 110, 111, 103}));
  ASSERT_EQ(list.mIntegerCapabilities.size(), 1u);
  EXPECT_EQ(list.mIntegerCapabilities[0].mType, C::CapabilityType::VlanStacking);
  // The single integer capability carries the maximum VLAN count.
  EXPECT_EQ(list.mIntegerCapabilities[0].mValue, port.getMaximumSupportedVLANs());
  EXPECT_TRUE(list.mTextCapabilities.empty());
  EXPECT_EQ(list.mBoolCapabilities[7].mDescription,
            "True when UDP/TCP checksum auto-correction can be combined with TX timestamp insertion");

  port.addVLANTag();
  // It reports the maximum, not the tags in use, so adding a tag leaves it unchanged.
  EXPECT_EQ(port.getCapabilities().mIntegerCapabilities[0].mValue, list.mIntegerCapabilities[0].mValue);
}

TEST_F(PortControllerTest, HistoryReturnsTheOpenWindowAgainOnAnImmediateSecondRead) {
  FlowvanePortController& port = makePort();
  // The first read's result is dropped; only the second read is checked.
  port.getHistory();
  const auto history = port.getHistory();
  // Unless a window boundary passed between the two reads, only the open window comes back.
  EXPECT_GE(history.mIntervalSnapshots.size(), 1u);
  EXPECT_LE(history.mIntervalSnapshots.size(), 2u);
  // Interval and cumulative lists must come back the same length.
  EXPECT_EQ(history.mIntervalSnapshots.size(), history.mCumulativeSnapshots.size());
}

TEST_F(PortControllerTest, PortsCountFromTheirOwnBaselineAndAClearElsewhereNeverGoesNegative) {
  InterfaceCounters& counters = FlowvaneInterface::GetByName("virtual0").getInterfaceCounters();
  // Counts frames of 100 zero bytes straight into virtual0's shared counters, as if received,
  // holding the counters' lock.
  const auto receive = [&counters](int frames) {
    static const std::uint8_t bytes[100] = {};
    RxPacketGroup group;
    for (int i = 0; i < frames; ++i) group.add(RxPacket{bytes, 100, {}, 0});
    InterfaceCounters::Lock lock(counters);
    // The test reads these frames back under unicast.
    counters.count_group(lock, false, group, std::chrono::system_clock::now());
  };
  const auto unicastPackets = [](FlowvanePortController& port) { return port.getResult().mSnapshot.mUnicast.second[0]; };
  const auto unicastBytes = [](FlowvanePortController& port) { return port.getResult().mSnapshot.mUnicast.second[1]; };

  FlowvanePortController& early = makePort("virtual0", "early");
  receive(10);
  FlowvanePortController& late = makePort("virtual0", "late");
  receive(3);
  // early was made before all 13 frames and late after the first 10, so late reads 3: its baseline
  // of 10 is subtracted.
  EXPECT_EQ(unicastPackets(early), 13);
  EXPECT_EQ(unicastBytes(early), 1300);
  EXPECT_EQ(unicastPackets(late), 3);

  // The clear restarts the shared totals below the late port's baseline of 10 frames.
  early.clearCounters();
  receive(2);
  EXPECT_EQ(unicastPackets(early), 2);
  // late's baseline of 10 exceeds the new total of 2; rather than 2 - 10 = -8 it reads 2, the
  // frames since the clear, and 200 bytes.
  EXPECT_EQ(unicastPackets(late), 2);
  EXPECT_EQ(unicastBytes(late), 200);
}

TEST_F(PortControllerTest, SchedulesBelowThePortArePreparedStartedAndCancelledTogether) {
  using Testing::TestNode;
  using Testing::TestSchedule;
  FlowvanePortController& port = makePort();
  TestNode& first = TestNode::Create(port, "first", nullptr);
  TestNode& second = TestNode::Create(port, "second", nullptr);
  TestSchedule& a = TestSchedule::Create(first);
  TestSchedule& b = TestSchedule::Create(second);
  // Only the second node fails to prepare.
  second.onPrepare = [](AbstractScheduleController&) { throw std::runtime_error("not ready"); };

  // port.start rethrows the prepare failure, and neither schedule is left Waiting.
  EXPECT_THROW(port.start(std::chrono::steady_clock::now()), std::runtime_error);
  EXPECT_EQ(a.getStatus(), AbstractScheduleController::Stopped);  // prepared before the failure
  EXPECT_EQ(b.getStatus(), AbstractScheduleController::Initial);

  second.onPrepare = [](AbstractScheduleController&) {};
  // An hour ahead keeps both Waiting while they are checked; cancelSending then stops both.
  port.start(std::chrono::steady_clock::now() + std::chrono::hours(1));
  EXPECT_EQ(a.getStatus(), AbstractScheduleController::Waiting);
  EXPECT_EQ(b.getStatus(), AbstractScheduleController::Waiting);
  port.cancelSending();
  EXPECT_EQ(a.getStatus(), AbstractScheduleController::Stopped);
  EXPECT_EQ(b.getStatus(), AbstractScheduleController::Stopped);
}

// Over RPC: the common start prepares every port first and, when one cannot be prepared,
// cancels those prepared before and still answers with the empty result.
TEST_F(PortControllerTest, StartPortsCancelsThePreparedPortsWhenOneCannotBePrepared) {
  using Testing::TestNode;
  using Testing::TestSchedule;
  FlowvanePortController& good = makePort("virtual0", "good");
  FlowvanePortController& bad = makePort("virtual1", "bad");
  TestSchedule& a = TestSchedule::Create(TestNode::Create(good, "a", nullptr));
  TestNode& failing = TestNode::Create(bad, "b", nullptr);
  TestSchedule& b = TestSchedule::Create(failing);
  failing.onPrepare = [](AbstractScheduleController&) { throw std::runtime_error("not ready"); };

  // Registers the Server commands and routes thrown exceptions through rethrow_rpc_exception
  // before listening starts.
  Communication::Server::RegisterCommands(mServer);
  mServer.setExceptionMapper([] { rethrow_rpc_exception(); });
  unsigned short rpcPort = 0;
  {
    boost::asio::io_context context;
    // Binding port 0 lets the system pick a free port; the acceptor closes at the end of the block
    // so the server can listen on that port.
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::tcp::v4(), 0});
    rpcPort = acceptor.local_endpoint().port();
  }
  // listen runs on its own thread until the stop posted at the end.
  std::thread rpc([&] { mServer.listen(rpcPort); });
  {
    Testing::RpcTestClient client(rpcPort);
    using RA = RPC::RecursiveAttribute;
    // The arguments are one list holding the list of port id strings.
    const auto ids = [](std::vector<std::string> names) { return RA(std::vector<RA>{RA(std::move(names))}); };
    auto reply = client.call("Server.StartPorts", ids({good.getRemoteId().toString(), bad.getRemoteId().toString()}));
    // Code 100 even though bad failed: a ends Stopped and b never left Initial.
    EXPECT_EQ(reply.code, 100);
    EXPECT_EQ(a.getStatus(), AbstractScheduleController::Stopped);
    EXPECT_EQ(b.getStatus(), AbstractScheduleController::Initial);

    reply = client.call("Server.StartPorts", ids({good.getRemoteId().toString(), "Calverin::FlowvanePortController_999999"}));
    // An unknown id gives code 101 with a message naming it.
    EXPECT_EQ(reply.code, 101);
    EXPECT_EQ(reply.message(), "Remote object not found: Calverin::FlowvanePortController_999999");

    failing.onPrepare = [](AbstractScheduleController&) {};
    // Armed an hour after the common start, so that both are still waiting when looked at.
    for (TestSchedule* s : {&a, &b}) s->setInitialTimeToWait(3600000000000);
    reply = client.call("Server.StartPorts", ids({good.getRemoteId().toString(), bad.getRemoteId().toString()}));
    EXPECT_EQ(reply.code, 100);
    EXPECT_EQ(a.getStatus(), AbstractScheduleController::Waiting);
    EXPECT_EQ(b.getStatus(), AbstractScheduleController::Waiting);
    // StopPorts stops only the ports named, leaving good's schedule Waiting.
    reply = client.call("Server.StopPorts", ids({bad.getRemoteId().toString()}));
    EXPECT_EQ(reply.code, 100);
    EXPECT_EQ(b.getStatus(), AbstractScheduleController::Stopped);
    EXPECT_EQ(a.getStatus(), AbstractScheduleController::Waiting);
  }
  // stop is posted to run on the server's task queue, and join then waits for listen to return;
  // the client block has already closed its connection by then.
  mServer.post_task([this] { mServer.stop(); });
  rpc.join();
}
