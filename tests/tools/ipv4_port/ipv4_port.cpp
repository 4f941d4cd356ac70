// A port server with one emulated IPv4 host, for tests against the kernel as its peer:
// flowvane's interfaces come up from the configuration (KQCONFPATH), then one traffic port
// on the named traffic interface gets Ethernet, IPv4 with ARP and UDP, and a UDP socket on
// port 7 echoes what it receives; one on port 8 answers a datagram whose first two bytes
// give a size (big-endian) with a datagram of that many bytes (byte i = i * 7 mod 256). It announces itself with a gratuitous ARP request and
// prints "IPv4 port ready"; SIGTERM tears the port down and stops the server.
//   ipv4_port <interface> <mac> <address> <netmask> <gateway> <rpc port>
#include "../common/TestServer.h"

#include <Calverin/CPUConfig.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Engine/FlowvanePortImpl.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/ICMPv4Protocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv4Resolutor.h>
#include <Calverin/Stack/UDPProtocol.h>
#include <Calverin/Stack/UDPSocket.h>

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

struct Host {
  Host(FlowvaneInterface& interface, const MACAddress& mac, const IPv4Address& address, const IPv4Address& netmask,
       const IPv4Address& gateway)
      : port(interface, "ipv4-test"), interface(interface) {
    port.setMac(mac);
    ProtocolStack& stack = port.getProtocolStack();
    run([&](Internal in) {
      EthernetProtocol& ethernet = port.getEthernet();
      ipv4 = IPv4Protocol::Create(in, ethernet);
      ethernet.registerProtocol(in, EtherType::IPv4(), *ipv4);
      add<EthernetProtocol>(ipv4, 0x0800);
      arp = std::make_shared<ARPProtocol>(in, ethernet);
      ethernet.registerProtocol(in, EtherType::ARP(), *arp);
      add<EthernetProtocol>(arp, 0x0806);
      udp = std::make_shared<UDPProtocol>(in, *ipv4);
      ipv4->registerProtocol(in, IPProtNum::UDP, *udp);
      add<IPv4Protocol>(udp, 17);
      icmp = std::make_shared<ICMPv4Protocol>(in, *ipv4);
      ipv4->registerProtocol(in, IPProtNum::ICMP, *icmp);
      add<IPv4Protocol>(icmp, 1);
      ipv4->reconfigure(in, address, gateway, netmask);
    });
    interface.addUser("ipv4-test");
    interface.addFlowvanePort(port);
    echo = std::make_unique<UDPSocket>(External(), stack);
    run([&](Internal in) {
      echo->bind(in, 7, [this](Internal i, const UDPDecoder& d, IPv4Address source, IPv4Address) {
        Packet reply;
        if (d.getPayloadLength()) reply.push_front(d.getPayloadData(), d.getPayloadLength());
        echo->send(i, reply, source, d.getSourcePort());
      });
    });
    sizer = std::make_unique<UDPSocket>(External(), stack);
    run([&](Internal in) {
      sizer->bind(in, 8, [this](Internal i, const UDPDecoder& d, IPv4Address source, IPv4Address) {
        if (d.getPayloadLength() < 2) return;
        const std::size_t size = std::size_t(d.getPayloadData()[0]) << 8 | d.getPayloadData()[1];
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t b = 0; b < size; ++b) bytes[b] = static_cast<std::uint8_t>(b * 7);
        Packet reply;
        if (size) reply.push_front(bytes.data(), size);
        sizer->send(i, reply, source, d.getSourcePort());
      });
    });
  }

  ~Host() {
    run([&](Internal in) {
      echo->close(in);
      sizer->close(in);
    });
    interface.removeFlowvanePort(port);
    interface.removeUser("ipv4-test");
    // Top layers first: sessions leave their lower sessions while those exist.
    run([&](Internal) {
      ProtocolStack& stack = port.getProtocolStack();
      icmp.reset();
      udp.reset();
      arp.reset();
      ipv4.reset();
      for (int i = 0; i < 4; ++i) {
        stack.mProtocols.pop_back();
        stack.mProtocolKeys.pop_back();
      }
    });
    run([](Internal) {});  // deferred session releases
    port.finalize();
  }

  template <typename F>
  void run(F&& f) {
    port.getProtocolStack().getScheduler().do_dispatch(std::forward<F>(f)).get();
  }
  template <typename Lower>
  void add(std::shared_ptr<Protocol> layer, unsigned number) {
    port.getProtocolStack().enter<Lower>(std::move(layer), number);
  }

  FlowvanePortImpl port;
  FlowvaneInterface& interface;
  std::shared_ptr<IPv4Protocol> ipv4;
  std::shared_ptr<ARPProtocol> arp;
  std::shared_ptr<UDPProtocol> udp;
  std::shared_ptr<ICMPv4Protocol> icmp;
  std::unique_ptr<UDPSocket> echo;
  std::unique_ptr<UDPSocket> sizer;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: ipv4_port <interface> <mac> <address> <netmask> <gateway> <rpc port>\n";
    return 2;
  }
  Testing::LogToStandardOutput();
  try {
    const CPUConfig plan = Testing::ConfiguredCPUPlan();
    FlowvaneServer server;
    std::unique_ptr<Host> host;
    boost::asio::signal_set signals(server.getIOContext(), SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& error, int) {
      if (error) return;
      host.reset();
      server.shutdown();
    });
    server.post_task([&] {
      try {
        host = std::make_unique<Host>(FlowvaneInterface::GetByName(argv[1]), MACAddress::FromString(argv[2]),
                                      IPv4Address::FromString(argv[3]), IPv4Address::FromString(argv[4]),
                                      IPv4Address::FromString(argv[5]));
        IPv4Resolutor(host->port).sendGratuitousARPRequest();
        std::cout << "IPv4 port ready" << std::endl;
      } catch (const std::exception& e) {
        std::cout << "IPv4 port failed: " << e.what() << std::endl;
        server.shutdown();
      }
    });
    server.startup(plan, static_cast<unsigned short>(std::stoi(argv[6])));
  } catch (const std::exception& e) {
    std::cout << "ipv4_port stopped: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
