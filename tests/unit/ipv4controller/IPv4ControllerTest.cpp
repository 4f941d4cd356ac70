/*
 * Exercises the IPv4 controller of a port server: creating the layer and refusing a second one,
 * storing addresses, resolving next hops over two joined interfaces, and ending a resolution when
 * its port is destroyed. Resolution turns the controller's callback into a promise and future.
 * Resolve builds one per call and blocks until it has a result or times out. Each test makes its
 * ports through the fixture and reads the results back as text.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/CPUConfig.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/NodeLocalCPUConfig.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>

#include <PortsFixture.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Calverin;
namespace C = Calverin::Communication;

namespace {

// Every controller's remote id starts with this text and ends in its number.
const std::string kPrefix = "Calverin::IPv4Controller_";

// A port server on the two software interfaces, joined back to back, without RPC clients.
class IPv4ControllerTest : public Testing::PortsFixture {
 protected:
  IPv4ControllerTest() : PortsFixture("ipv4") {}
};

// Parses the digits after the prefix; std::stoi throws if none follow.
int Number(const RPC::RemoteId& id) { return std::stoi(id.toString().substr(kPrefix.size())); }

// The outcome of one resolution and the number of times its callback ran.
struct Resolution {
  std::promise<MACAddress> mPromise;
  std::future<MACAddress> mFuture = mPromise.get_future();
  // Held in a shared_ptr the callback copies, so a test can read how often it ran (see the final
  // test).
  std::shared_ptr<std::atomic<int>> mCalls = std::make_shared<std::atomic<int>>(0);

  IPv4Controller::ResolveCallback callback() {
    auto calls = mCalls;
    return [this, calls](std::future<MACAddress> result) {
      // Only the first call fills the promise, since a second set_value would throw; later calls
      // just raise the count.
      if (calls->fetch_add(1) != 0) return;
      try {
        // get() rethrows a failed resolution's exception, which is passed on into the promise.
        mPromise.set_value(result.get());
      } catch (...) {
        mPromise.set_exception(std::current_exception());
      }
    };
  }

  // The MAC text, or the failure's class name.
  std::string outcome(std::chrono::seconds limit = std::chrono::seconds(20)) {
    // A resolution that does not finish within the limit gives "<no answer>" instead of blocking
    // the test.
    if (mFuture.wait_for(limit) != std::future_status::ready) return "<no answer>";
    // Exceptions other than the three caught below leave outcome.
    try {
      return mFuture.get().toString();
    } catch (const Stack::ARPProtocol::InvalidDestination& e) {
      return "InvalidDestination(" + e.getArgString() + ")";
    } catch (const Stack::ARPTimeout& e) {
      return "ARPTimeout(" + e.getArgString() + ")";
    } catch (const Stack::Scheduler::Stopped&) {
      return "Stopped";
    }
  }
};

// Blocks for up to the default 20 seconds of outcome.
std::string Resolve(IPv4Controller& controller, const char* address, bool useCache = true) {
  Resolution resolution;
  controller.resolve(IPv4Address::FromString(address), useCache, resolution.callback());
  return resolution.outcome();
}

}  // namespace

TEST_F(IPv4ControllerTest, NewLayerReadsZeroAndASecondOneIsRefusedButUsesANumber) {
  FlowvanePortController& port = makePort("virtual0", "east");
  IPv4Controller& first = IPv4Controller::Create(port);
  const RPC::RemoteId id = first.getRemoteId();
  // rfind from position 0 only matches at the start, so this checks the prefix.
  ASSERT_EQ(id.toString().rfind(kPrefix, 0), 0u) << id.toString();
  EXPECT_EQ(&RPC::ServerObjectInterface::GetInterfaceById(id), static_cast<RPC::ServerObjectInterface*>(&first));
  EXPECT_TRUE(port.isAttached());
  for (const IPv4Address& value : {first.getIP(), first.getGateway(), first.getNetmask()})
    EXPECT_EQ(value.toString(), "0.0.0.0");

  // Set before the refused Create so the IP check afterwards shows the failure left this layer
  // untouched.
  first.setIP(IPv4Address(10, 0, 0, 2));
  try {
    IPv4Controller::Create(port);
    FAIL() << "a second IPv4 layer was accepted";
  } catch (const C::ProtocolInUse& e) {
    EXPECT_EQ(std::get<1>(e.getDetails()), "IP");
  }
  // The failed attempt left the registry again but kept its number.
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(RPC::RemoteId(kPrefix + std::to_string(Number(id) + 1))),
            nullptr);
  EXPECT_EQ(first.getIP().toString(), "10.0.0.2");
  // The protocol list is read on the stack's scheduler thread, and get() waits for that answer.
  const std::size_t layers = port.getProtocolStack().getScheduler()
                                 .do_dispatch([&port](Stack::Internal) { return port.getProtocolStack().mProtocols.size(); })
                                 .get();
  EXPECT_EQ(layers, 5u);  // L1, Ethernet, IPv4, ICMPv4, ARP

  IPv4Controller& other = IPv4Controller::Create(makePort("virtual1", "west"));
  EXPECT_EQ(Number(other.getRemoteId()), Number(id) + 2);
}

TEST_F(IPv4ControllerTest, SettersStoreEveryValueUnchangedAndIndependently) {
  IPv4Controller& ipv4 = IPv4Controller::Create(makePort("virtual0", "east"));
  struct Case {
    void (IPv4Controller::*set)(const IPv4Address&);
    IPv4Address (IPv4Controller::*get)() const;
    const char* value;
  };
  const Case cases[] = {
      {&IPv4Controller::setIP, &IPv4Controller::getIP, "10.0.0.2"},
      {&IPv4Controller::setIP, &IPv4Controller::getIP, "255.255.255.255"},
      {&IPv4Controller::setNetmask, &IPv4Controller::getNetmask, "255.0.255.0"},  // not contiguous
      {&IPv4Controller::setNetmask, &IPv4Controller::getNetmask, "255.255.255.0"},
      {&IPv4Controller::setGateway, &IPv4Controller::getGateway, "192.0.2.1"},  // outside the subnet
      {&IPv4Controller::setIP, &IPv4Controller::getIP, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    // Snapshot of all three fields, compared after the setter with the changed count.
    const IPv4Address before[] = {ipv4.getIP(), ipv4.getGateway(), ipv4.getNetmask()};
    (ipv4.*c.set)(IPv4Address::FromString(c.value));
    EXPECT_EQ((ipv4.*c.get)().toString(), c.value);
    // The other two fields are untouched.
    const IPv4Address after[] = {ipv4.getIP(), ipv4.getGateway(), ipv4.getNetmask()};
    int changed = 0;
    for (int i = 0; i < 3; ++i) changed += !(before[i] == after[i]);
    // At most one field differs; none differ when the new value equals the old one.
    EXPECT_LE(changed, 1) << c.value;
  }
}

TEST_F(IPv4ControllerTest, ResolvesNextHopsOverTheWire) {
  IPv4Controller& east = makeIPv4Host("virtual0", "east", "10.0.0.2");
  IPv4Controller& west = makeIPv4Host("virtual1", "west", "10.0.0.1");
  const std::string westMac = west.getFlowvanePortController().getMac().toString();
  ASSERT_NE(westMac, east.getFlowvanePortController().getMac().toString());

  struct Case {
    const char* address;
    std::string expected;
  };
  const Case withoutGateway[] = {
      {"10.0.0.1", westMac},
      {"255.255.255.255", "ff:ff:ff:ff:ff:ff"},
      {"224.0.0.251", "01:00:5e:00:00:fb"},
      {"239.255.1.2", "01:00:5e:7f:01:02"},
      {"0.0.0.0", "InvalidDestination(0.0.0.0)"},
      {"192.0.2.7", "InvalidDestination(0.0.0.0)"},  // off the subnet, no gateway
  };
  for (const Case& c : withoutGateway) EXPECT_EQ(Resolve(east, c.address), c.expected) << c.address;

  east.setGateway(IPv4Address(10, 0, 0, 1));
  EXPECT_EQ(Resolve(east, "192.0.2.7"), westMac);
  // Bypassing the cache makes the gateway's address be asked for again over the wire.
  EXPECT_EQ(Resolve(east, "192.0.2.7", false), westMac);
  // A loopback gateway is refused, and the error names it.
  east.setGateway(IPv4Address(127, 0, 0, 1));
  EXPECT_EQ(Resolve(east, "192.0.2.7"), "InvalidDestination(127.0.0.1)");

  // A zero netmask puts every address on the port's own subnet: ARP asks for it directly.
  west.setIP(IPv4Address(192, 0, 2, 7));
  east.setNetmask(IPv4Address(0, 0, 0, 0));
  EXPECT_EQ(Resolve(east, "192.0.2.7", false), westMac);
}

TEST_F(IPv4ControllerTest, PendingResolutionAnswersStoppedWhenItsPortGoes) {
  FlowvanePortController& port = makePort("virtual0", "east");
  IPv4Controller& ipv4 = IPv4Controller::Create(port);
  ipv4.setIP(IPv4Address(10, 0, 0, 2));
  ipv4.setNetmask(IPv4Address(255, 255, 255, 0));
  Resolution pending;
  ipv4.resolve(IPv4Address(10, 0, 0, 99), true, pending.callback());
  // Wait until the ARP layer holds the resolution, then take the port away.
  Stack::ProtocolStack& stack = port.getProtocolStack();
  // Dispatches the query onto the stack's scheduler and waits for its answer; the loop below polls
  // it every 5 ms for up to 10 seconds.
  const auto waiting = [&stack] {
    return stack.getScheduler()
        .do_dispatch([&stack](Stack::Internal in) {
          return stack.getProtocol<Stack::ARPProtocol>(in).isPending(IPv4Address(10, 0, 0, 99));
        })
        .get();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!waiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(waiting());
  // The pending resolution must end as Stopped, with its callback run exactly once.
  port.destroy();
  EXPECT_EQ(pending.outcome(), "Stopped");
  EXPECT_EQ(pending.mCalls->load(), 1);
}
