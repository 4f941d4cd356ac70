// The TCP socket and Telnet controllers on the software ports: which TCP layer they take or
// make, their settings with the refusals clients see, and their states before any connection.
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/Controllers/IPv6Controller.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Controllers/TCPSocketController.h>
#include <Calverin/Controllers/TelnetClientController.h>

#include <Failures.h>
#include <LogCapture.h>
#include <PortsFixture.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

using namespace Calverin;
namespace C = Calverin::Communication;
using Testing::FailureOf;

namespace {

// Fixture on the "tcpctl" software ports; LayersOf reports which TCP layers a port's stack holds.
class TCPControllersTest : public Testing::PortsFixture {
 protected:
  TCPControllersTest() : PortsFixture("tcpctl") {}

  // The port's TCP layers and whether one is entered under (IPv4, 6) / (IPv6, 6).
  struct Layers {
    // How many TCPProtocol layers the stack holds, wherever they are entered.
    std::size_t count = 0;
    bool overIPv4 = false;
    bool overIPv6 = false;
  };
  // Runs on the stack's scheduler through RunOnStack. A flag is set only when the layer registered
  // under protocol number 6 is a TCPProtocol.
  static Layers LayersOf(Stack::ProtocolStack& stack) {
    return RunOnStack(stack, [&stack](Stack::Internal in) {
      Layers l;
      l.count = stack.findProtocols<Stack::TCPProtocol>(in).size();
      l.overIPv4 = dynamic_cast<Stack::TCPProtocol*>(stack.findRegistered<Stack::IPv4Protocol>(6)) != nullptr;
      l.overIPv6 = dynamic_cast<Stack::TCPProtocol*>(stack.findRegistered<Stack::IPv6Protocol>(6)) != nullptr;
      return l;
    });
  }
};

}  // namespace

TEST_F(TCPControllersTest, TheFirstControllerMakesTheTCPLayerOverIPv4AndOthersReuseIt) {
  IPv4Controller& ipv4 = makeIPv4Host("virtual0", "a", "10.0.0.1");
  FlowvanePortController& port = ipv4.getFlowvanePortController();
  // Two socket controllers and one Telnet controller on the same port must share a single TCP
  // layer, entered over IPv4 only.
  TCPSocketController::Create(port);
  TCPSocketController::Create(port);
  TelnetClientController::Create(port);
  const Layers l = LayersOf(port.getProtocolStack());
  EXPECT_EQ(l.count, 1u);
  EXPECT_TRUE(l.overIPv4);
  EXPECT_FALSE(l.overIPv6);
}

TEST_F(TCPControllersTest, AnIPv6PortGetsTCPOverIPv6) {
  // On an IPv6 host the controllers put their one TCP layer over IPv6, not IPv4.
  IPv6Controller& ipv6 = makeIPv6Host("virtual0", "a", "02:00:00:00:17:0a");
  FlowvanePortController& port = ipv6.getFlowvanePortController();
  TCPSocketController::Create(port);
  TelnetClientController::Create(port);
  const Layers l = LayersOf(port.getProtocolStack());
  EXPECT_EQ(l.count, 1u);
  EXPECT_TRUE(l.overIPv6);
  EXPECT_FALSE(l.overIPv4);
}

TEST_F(TCPControllersTest, PortsWithoutIPOrWithTwoTCPLayersAreRefused) {
  // A port with no IP layer: creation fails with ProtocolNotRegistered naming IPv6Protocol.
  FlowvanePortController& bare = makePort("virtual0", "bare");
  try {
    TCPSocketController::Create(bare);
    ADD_FAILURE() << "created";
  } catch (const Stack::ProtocolStack::ProtocolNotRegistered& e) {
    EXPECT_EQ(e.getArgString(), "IPv6Protocol");
  }
  IPv4Controller& ipv4 = makeIPv4Host("virtual1", "b", "10.0.0.2");
  Stack::ProtocolStack& stack = ipv4.getProtocolStack();
  // Enters two extra TCP layers directly under key 99. A controller then finds more than one
  // TCPProtocol and refuses with ProtocolNotUnique, even though neither is entered under 6.
  RunOnStack(stack, [&stack](Stack::Internal in) {
    auto& layer = const_cast<Stack::IPv4Protocol&>(stack.getProtocol<Stack::IPv4Protocol>(in));
    for (int i = 0; i < 2; ++i) stack.enter<Stack::IPv4Protocol>(std::make_shared<Stack::TCPProtocol>(in, layer), 99);
  });
  EXPECT_THROW(TelnetClientController::Create(ipv4.getFlowvanePortController()),
               Stack::ProtocolStack::ProtocolNotUnique);
}

TEST_F(TCPControllersTest, SettingsAndTheirRefusals) {
  FlowvanePortController& port = makeIPv4Host("virtual0", "a", "10.0.0.1").getFlowvanePortController();
  TCPSocketController& socket = TCPSocketController::Create(port);
  TelnetClientController& telnet = TelnetClientController::Create(port);
  // Before any connection both controllers report state 1. Telnet starts with remote port 23 and a
  // local port of at least 1024.
  EXPECT_EQ(socket.getConnectionState(), 1);
  EXPECT_EQ(telnet.getConnectionState(), 1);
  EXPECT_EQ(telnet.getRemotePort(), 23);
  EXPECT_GE(telnet.getLocalPort(), 1024);
  // 65535 is accepted. The calls below with 65536 and 70000 throw InvalidConfig carrying the
  // number, log the throw, and leave the earlier values in place.
  socket.setRemotePort(65535);
  telnet.setLocalPort(65535);
  Testing::LogCapture log(Logging::WARNING);
  EXPECT_EQ(FailureOf<C::InvalidConfig>([&] { socket.setRemotePort(65536); }), "65536");
  EXPECT_EQ(FailureOf<C::InvalidConfig>([&] { telnet.setLocalPort(65536); }), "65536");
  EXPECT_EQ(FailureOf<C::InvalidConfig>([&] { telnet.setRemotePort(70000); }), "70000");
  EXPECT_TRUE(log.containsSubstring("TCPSocketController.cpp:"));
  EXPECT_TRUE(log.containsSubstring(" throw Communication::InvalidConfig(65536)"));
  EXPECT_EQ(socket.getRemotePort(), 65535);
  EXPECT_EQ(telnet.getLocalPort(), 65535);
  EXPECT_EQ(telnet.getRemotePort(), 23);
  // An address that does not parse throws ParseError and leaves the remote address empty.
  EXPECT_THROW(socket.setRemoteAddress("300.1.1.1"), IPAddress::ParseError);
  EXPECT_EQ(socket.getRemoteAddress(), "");
  // Opening with no remote address fails with IncompleteConfig naming the missing setting.
  EXPECT_EQ(FailureOf<C::IncompleteConfig>([&] { telnet.open(); }), "RemoteAddress");
  // Nothing to close yet: no failure, no log line.
  log.clear();
  socket.close();
  telnet.close();
  EXPECT_TRUE(log.texts().empty());

  std::promise<std::string> opened;
  // open_async does not throw here. The same IncompleteConfig arrives through the future given to
  // the callback, and the callback turns it into the promised text.
  socket.open_async([&opened](std::future<void> f) {
    try {
      f.get();
      opened.set_value("ok");
    } catch (const C::IncompleteConfig& e) {
      opened.set_value(std::get<1>(e.getDetails()));
    }
  });
  EXPECT_EQ(opened.get_future().get(), "RemoteAddress");
}
