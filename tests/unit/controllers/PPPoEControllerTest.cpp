/*
 * Tests the PPPoE client on a port. The fixture starts a software pair in a temporary directory
 * named after the process and creates a port on "virtual0" with a fixed MAC address. Its
 * destructor destroys the port if it is still registered, then shuts the server down and removes
 * the directory. onStack runs a function on the stack's scheduler and waits for it, so the layers
 * are inspected from within that scheduler.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Controllers/PPPController.h>
#include <Calverin/Controllers/PPPoEClientController.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/PPP/PPPoEDiscoveryProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <Failures.h>
#include <SoftwarePair.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

namespace Calverin {
namespace {

namespace C = Communication;
namespace fs = std::filesystem;

class PPPoEControllerTest : public ::testing::Test {
 protected:
  // The process id in the directory name keeps test processes that run at the same time apart.
  PPPoEControllerTest() : mPath(fs::temp_directory_path() / ("fv-pppoe-" + std::to_string(::getpid()))) {
    Testing::SetUpSoftwarePair(mServer, mPath);
    mPort = &FlowvanePortController::Create(FlowvaneInterface::GetByName("virtual0"), "ppp");
    mPortId = mPort->getRemoteId();
    mPort->setMac(MACAddress::FromString("00:11:22:33:44:55"));
  }
  ~PPPoEControllerTest() override {
    // The port is only destroyed while still registered, and this happens before the server is
    // shut down.
    if (RPC::ServerObjectInterface::FindInterfaceById(mPortId)) mPort->destroy();
    mServer.shutdown();
    fs::remove_all(mPath);
  }

  template <typename F>
  auto onStack(F&& f) {
    // get() blocks until the dispatched function has finished on the scheduler.
    return mPort->getProtocolStack().getScheduler().do_dispatch(std::forward<F>(f)).get();
  }

  fs::path mPath;
  FlowvaneServer mServer;
  FlowvanePortController* mPort = nullptr;
  RPC::RemoteId mPortId;
};

TEST_F(PPPoEControllerTest, ThePortsOneDiscoveryLayerCarriesTheIPLayerMadeAfterIt) {
  Stack::PPPoEDiscoveryProtocol& discovery = mPort->addPPPoEClient();
  // Asking for the PPPoE client a second time returns the same discovery layer.
  EXPECT_EQ(&mPort->addPPPoEClient(), &discovery);
  EXPECT_FALSE(mPort->isAttached());
  mPort->addVLANTag();
  Stack::IPv4Protocol& ipv4 = mPort->addIPv4Protocol();
  // The port counts as attached only once an IP layer is added above the discovery layer.
  EXPECT_TRUE(mPort->isAttached());
  Stack::ProtocolStack& stack = mPort->getProtocolStack();
  onStack([&](Stack::Internal in) {
    // IPv4 sits on the discovery layer's PPP protocol, with no ARP, one VLAN tag, and IPCP
    // pointing at it.
    EXPECT_EQ(&ipv4.getLLP(), static_cast<Stack::Protocol*>(&discovery.getPPPProtocol()));
    EXPECT_EQ(stack.findRegistered<Stack::PPPProtocol>(0x21), &ipv4);
    EXPECT_EQ(stack.findProtocol<Stack::ARPProtocol>(in), nullptr);
    EXPECT_EQ(stack.getProtocol<Stack::EthernetProtocol>(in).getVLANCount(), 1u);
    EXPECT_EQ(discovery.getPPPProtocol().getIPCP().mProtocol, &ipv4);
  });
}

TEST_F(PPPoEControllerTest, ClientAndLinkObjectsShareThePortsLayers) {
  PPPoEClientController& client = PPPoEClientController::Create(*mPort);
  // Two client controllers on one port share a single discovery layer.
  PPPoEClientController& second = PPPoEClientController::Create(*mPort);
  EXPECT_EQ(&client.getDiscoveryProtocol(), &second.getDiscoveryProtocol());
  EXPECT_EQ(client.getStatus(), 0);
  EXPECT_THROW(client.getSessionId(), C::SessionUnavailable);
  bool called = false;
  // Starting without a ServiceName fails with IncompleteConfig naming the missing field, and the
  // callback is never run.
  EXPECT_EQ(Testing::FailureOf<C::IncompleteConfig>([&] { client.start([&](std::future<int>) { called = true; }); }),
            "ServiceName");
  EXPECT_FALSE(called);
  client.terminate();  // no session: only logged
  EXPECT_EQ(client.getStatus(), 0);

  PPPController& ppp = PPPController::Create(client);
  PPPController& other = PPPController::Create(second);
  // The local identifier comes from the port's MAC in EUI-64 form: 00:11:22:33:44:55 becomes
  // 0211:22ff:fe33:4455, with 02 set in the first byte and ff:fe inserted in the middle.
  EXPECT_EQ(ppp.getLocalIPv6InterfaceId(), "0211:22ff:fe33:4455");
  EXPECT_EQ(ppp.getRemoteIPv6InterfaceId(), "0000:0000:0000:0000");
  ppp.setLocalIPv4Address("10.0.0.1");
  // PPP controllers on clients of the same port share their settings, so an address set through
  // one is read through the other.
  EXPECT_EQ(other.getLocalIPv4Address(), "10.0.0.1");
  // A refused address leaves the earlier value in place.
  EXPECT_THROW(ppp.setLocalIPv4Address("10.0.0.256"), IPv4Address::ParseError);
  EXPECT_EQ(ppp.getLocalIPv4Address(), "10.0.0.1");
  other.setLocalIPv4AddressPeerProvided();
  // Letting the peer provide the address resets the local address to 0.0.0.0.
  EXPECT_EQ(ppp.getLocalIPv4Address(), "0.0.0.0");
  EXPECT_EQ(ppp.getRemoteIPv4Address(), "0.0.0.0");
  ppp.setPAPLogin("user", "pw");
  // Names and passwords of 256 characters are refused with InvalidConfig.
  EXPECT_EQ(Testing::FailureOf<C::InvalidConfig>([&] { ppp.setPAPLogin(std::string(256, 'u'), "x"); }),
            "PAP user name too long");
  EXPECT_EQ(Testing::FailureOf<C::InvalidConfig>([&] { ppp.setPAPLogin("x", std::string(256, 'p')); }),
            "PAP password too long");
  onStack([&](Stack::Internal) {
    EXPECT_EQ(client.getDiscoveryProtocol().getPPPProtocol().getPAP().getPeerId(), "user");
  });
  // Opening IPCP moves it to Starting, and closing it returns it to Initial.
  ppp.openIPv4CP();
  onStack([&](Stack::Internal) {
    EXPECT_EQ(client.getDiscoveryProtocol().getPPPProtocol().getIPCP().getState(),
              Stack::NetworkControlProtocol::State::Starting);
  });
  ppp.closeIPv4CP();
  onStack([&](Stack::Internal) {
    EXPECT_EQ(client.getDiscoveryProtocol().getPPPProtocol().getIPCP().getState(),
              Stack::NetworkControlProtocol::State::Initial);
  });
}

}  // namespace
}  // namespace Calverin
