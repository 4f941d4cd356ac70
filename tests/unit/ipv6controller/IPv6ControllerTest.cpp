/*
 * Exercises a port's IPv6 controller through its public calls: the fixture makes two hosts, east
 * and west, and most tests drive east while west answers, holds an address or goes away. The tests
 * cover the remote-id numbering and the one IP layer per port, the manual address list with prefix
 * lengths and duplicate detection, gateway parsing and neighbour resolution, and the completions
 * of stateless autoconfiguration when no router answers.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Controllers/IPv6Controller.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/Scheduler.h>

#include <CompletionRecord.h>
#include <Failures.h>
#include <LogCapture.h>
#include <PortsFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace Calverin;
using namespace std::chrono_literals;
namespace C = Calverin::Communication;
using Testing::FailureOf;
using Strings = std::vector<std::string>;

namespace {

const std::string kPrefix = "Calverin::IPv6Controller_";
const char* const kEastMAC = "00:11:22:33:44:55";
const char* const kWestMAC = "02:00:00:00:18:02";
// Getters print addresses as eight four-digit groups, so the unspecified address reads like this.
const std::string kZero = "0000:0000:0000:0000:0000:0000:0000:0000";

// Strips kPrefix and parses the rest: "Calverin::IPv6Controller_12" gives 12.
int Number(const RPC::RemoteId& id) { return std::stoi(id.toString().substr(kPrefix.size())); }

using Completion = Testing::CompletionRecord;

// East (MAC 00:11:22:33:44:55 on virtual0) and west (virtual1) joined back to back.
class IPv6ControllerTest : public Testing::PortsFixture {
 protected:
  // Members are built in declaration order, so east is made before west and both after the base
  // fixture.
  IPv6ControllerTest()
      : PortsFixture("ipv6"), mEast(makeIPv6Host("virtual0", "east", kEastMAC)),
        mWest(makeIPv6Host("virtual1", "west", kWestMAC)) {}

  IPv6Controller& mEast;
  IPv6Controller& mWest;
};

}  // namespace

TEST_F(IPv6ControllerTest, OneLayerPerPortAndTheLinkLocalAddress) {
  ASSERT_EQ(mEast.getRemoteId().toString().rfind(kPrefix, 0), 0u);
  // The interface id comes from the MAC by EUI-64: 00:11:22:33:44:55 has bit 0x02 of its first
  // byte flipped to 02 and ff:fe put between 22 and 33, giving 0211:22ff:fe33:4455.
  EXPECT_EQ(mEast.getLinkLocalIP(), "fe80:0000:0000:0000:0211:22ff:fe33:4455");
  FlowvanePortController& port = mEast.getFlowvanePortController();
  // IPv6 and IPv4 share one IP slot per port: either one on a taken port fails with ProtocolInUse
  // and the argument "IP".
  EXPECT_EQ(FailureOf<C::ProtocolInUse>([&] { IPv6Controller::Create(port); }), "IP");
  EXPECT_EQ(FailureOf<C::ProtocolInUse>([&] { IPv4Controller::Create(port); }), "IP");
  FlowvanePortController& ipv4Port = makePort("virtual0", "v4");
  IPv4Controller::Create(ipv4Port);
  EXPECT_EQ(FailureOf<C::ProtocolInUse>([&] { IPv6Controller::Create(ipv4Port); }), "IP");
  // The refused ones used up their numbers and left the registry.
  const int west = Number(mWest.getRemoteId());
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(RPC::RemoteId(kPrefix + std::to_string(west + 1))), nullptr);
  // The two refused IPv6 creates took west+1 and west+2, so the next host gets west+3.
  EXPECT_EQ(Number(makeIPv6Host("virtual1", "third", "02:00:00:00:18:03").getRemoteId()), west + 3);

  for (const Strings& empty : {mEast.getManualIPs(), mEast.getStatelessIPs(), mEast.getDHCPIPs(), mEast.getRouters()})
    EXPECT_TRUE(empty.empty());
  EXPECT_EQ(mEast.getManualGateway(), kZero);
}

// Lists ascend by address whatever the order of adding; each address shows the longest
// on-link prefix that covers it.
TEST_F(IPv6ControllerTest, ManualAddressesWithPrefixesAndDuplicates) {
  Testing::LogCapture log(Logging::WARNING);
  // Each bad length fails with InvalidConfig carrying the length as text and leaves a warning line
  // quoting the throw.
  for (int refused : {0, 129, 256, 320, -1}) {
    EXPECT_EQ(FailureOf<C::InvalidConfig>(
                  [&] { mEast.addManualIP(IPv6Address::FromString("2001:db8:1::10"), refused); }),
              std::to_string(refused));
    EXPECT_TRUE(log.containsSubstring(" throw Communication::InvalidConfig(" + std::to_string(refused) + ")"));
  }
  EXPECT_TRUE(mEast.getManualIPs().empty());

  mEast.addManualIP(IPv6Address::FromString("2001:db8:2::20"), 64);
  mEast.addManualIP(IPv6Address::FromString("2001:db8:1::10"), 64);
  EXPECT_EQ(mEast.getManualIPs(), (Strings{"2001:0db8:0001:0000:0000:0000:0000:0010/64",
                                           "2001:0db8:0002:0000:0000:0000:0000:0020/64"}));
  // A longer prefix covering an address is reported instead of its own.
  mEast.addManualIP(IPv6Address::FromString("2001:db8:2::21"), 80);
  // Ascending order puts ::10 at 0, ::20 at 1 and ::21 at 2; ::20 shares its first 80 bits with
  // ::21, so it shows /80.
  EXPECT_EQ(mEast.getManualIPs()[1], "2001:0db8:0002:0000:0000:0000:0000:0020/80");
  mEast.removeManualIP(IPv6Address::FromString("2001:db8:2::21"));
  mEast.removeManualIP(IPv6Address::FromString("2001:db8:9::9"));  // not there: nothing changes
  EXPECT_EQ(mEast.getManualIPs().size(), 2u);

  // West holds an address: east's detection finds it and leaves it out.
  mWest.addManualIP(IPv6Address::FromString("2001:db8:1::1"), 64);
  try {
    // ADD_FAILURE marks the test only when no exception is thrown.
    mEast.addManualIP(IPv6Address::FromString("2001:db8:1::1"), 64);
    ADD_FAILURE() << "the duplicate went unnoticed";
  } catch (const Stack::IPv6Protocol::DuplicateAddressDetected& e) {
    EXPECT_EQ(e.getArgString(), "2001:0db8:0001:0000:0000:0000:0000:0001");
  }
  // The address found on west was not added: the count stays 2.
  EXPECT_EQ(mEast.getManualIPs().size(), 2u);
  mEast.clearManualIPs();
  EXPECT_TRUE(mEast.getManualIPs().empty());
  // Clearing an empty list again must not throw.
  mEast.clearManualIPs();
}

TEST_F(IPv6ControllerTest, GatewayAndResolution) {
  // A second "::" makes the text unparseable; the setter throws ParseError.
  EXPECT_THROW(mEast.setManualGateway("fe80::1::2"), IPv6Address::ParseError);
  mEast.setManualGateway("fe80::1");
  EXPECT_EQ(mEast.getManualGateway(), "fe80:0000:0000:0000:0000:0000:0000:0001");
  mEast.setManualGateway("::");
  EXPECT_EQ(mEast.getManualGateway(), kZero);

  const IPv6Address west = IPv6Address::FromString(mWest.getLinkLocalIP());
  EXPECT_EQ(mEast.resolve(west).toString(), kWestMAC);
  EXPECT_EQ(mEast.performNeighborDiscovery(west).toString(), kWestMAC);
  // A multicast address needs no solicitation: 33:33 followed by its low 32 bits, here
  // 00:00:00:01.
  EXPECT_EQ(mEast.resolve(IPv6Address::FromString("ff02::1")).toString(), "33:33:00:00:00:01");
  // A silent neighbour: three solicitations a second apart, then the failure.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(mEast.resolve(IPv6Address::FromString("fe80::99")), Stack::IPv6Protocol::ResolveTimeout);
  // Leaves 100 ms of slack below three seconds of waiting.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
}

// Without a router, every waiting completion learns of the timed-out solicitation once,
// and later ones at once; a waiting one whose port goes answers Stopped.
TEST_F(IPv6ControllerTest, StatelessAutoconfigurationWithoutRouter) {
  Completion first, second, orphan;
  mEast.enableStatelessAutoConfiguration(first.callback());
  mEast.enableStatelessAutoConfiguration(second.callback());
  mWest.enableStatelessAutoConfiguration(orphan.callback());
  // Still pending after 100 ms: the router solicitation has not yet timed out.
  EXPECT_FALSE(first.done(100ms));
  mWest.getFlowvanePortController().destroy();
  ASSERT_TRUE(orphan.done(5s));
  EXPECT_EQ(orphan.mFuture.get(), "Stopped");
  EXPECT_EQ(orphan.mCalls->load(), 1);

  // Twenty seconds leaves room for all solicitation attempts; the second then follows within a
  // second, since both wait on the same outcome.
  ASSERT_TRUE(first.done(20s));
  ASSERT_TRUE(second.done(1s));
  EXPECT_EQ(first.mFuture.get(), "RouterSolicitiationTimeout");
  EXPECT_EQ(second.mFuture.get(), "RouterSolicitiationTimeout");
  Completion later;
  mEast.enableStatelessAutoConfiguration(later.callback());
  ASSERT_TRUE(later.done(1s));
  EXPECT_EQ(later.mFuture.get(), "RouterSolicitiationTimeout");
  // Three calls for three completions: none is answered twice.
  EXPECT_EQ(first.mCalls->load() + second.mCalls->load() + later.mCalls->load(), 3);
}
