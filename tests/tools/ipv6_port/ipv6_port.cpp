// A port server with one emulated IPv6 host, for tests against the kernel as its peer:
// flowvane's interfaces come up from the configuration (KQCONFPATH), then one traffic port on
// the named traffic interface gets Ethernet, IPv6 with ICMPv6 echo and UDP over IPv6; an echo
// protocol on UDP port 7 prints each datagram ("udp <remote> <remote port> -> <local port>
// <payload>") and sends it back through the session it came on. It prints "IPv6 port ready"
// with its link-local address; SIGTERM tears the port down and stops the server.
//   ipv6_port <interface> <mac> <rpc port>
// Commands on standard input, one a line; each answers with its lines and then "ok: <command>"
// or "error: <command>: <reason>":
//   add <address>/<length>   adds a manual address; "add <address>: ok" once detection passed,
//                            else "add <address>: <exception>" (DuplicateAddressDetected ...)
//   remove <address>         removes a manual address
//   addresses                "address <address> <link-local|manual|dhcp|stateless> <state>" each
//   routers                  "router <address>" each
//   cache                    "neighbor <address> <mac> <state> <router|host>" each
//   resolve <address>        forgets the address's neighbour entry and resolves it:
//                            "resolve <address>: <mac>" or "resolve <address>: <exception>"
//   wait-ra                  "wait-ra: ok" or "wait-ra: <exception>" once router discovery ends
//   sessions                 "sessions ipv6=<n> passive=<n> udp=<n> echo=<n> neighbors=<n>"
//   udp-open <local port> <remote> <remote port> <remote mac>
//                            opens a UDP session with a known MAC (answers of the port's echo go
//                            through it); "udp-open: <local address>"
#include <Calverin/CPUConfig.h>
#include <Calverin/FlowvaneConfigFile.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Engine/FlowvanePortImpl.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/UDPProtocol.h>
#include <Calverin/Stack/UDPSession.h>

#include "../common/CommandedHost.h"


#include <csignal>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

using Testing::Print;

template <typename T>
std::string Text(const T& value) {
  std::ostringstream ss;
  ss << value;
  return ss.str();
}

std::string ErrorName(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

const char* StateName(IPv6AddressState state) {
  switch (state) {
    case IPv6AddressState::Tentative: return "tentative";
    case IPv6AddressState::Preferred: return "preferred";
    case IPv6AddressState::Deprecated: return "deprecated";
    case IPv6AddressState::Invalid: return "invalid";
  }
  return "?";
}

// An upper protocol of UDP that prints each datagram and sends it back where it came from.
class UDPEcho : public Protocol {
 public:
  explicit UDPEcho(UDPProtocol& udp)
      : Protocol(udp.mStack, [](Internal in, Session& session, const ReceivedData& data) {
          const ReceivedBytes& bytes = GetReceivedBytes(data);
          const auto& udpSession = static_cast<UDPSession&>(session);
          const UDPSessionKey key = udpSession.getKey();
          Print("udp " + Text(key.remoteAddress) + " " + std::to_string(key.remotePort) + " -> " +
                std::to_string(key.localPort) + " " +
                std::string(reinterpret_cast<const char*>(bytes.data), bytes.length));
          Packet reply;
          if (bytes.length) reply.push_front(bytes.data, bytes.length);
          session.push(in, reply);
        }),
        mUDP(udp) {}
  Protocol& getLLP() override { return mUDP; }
  const Protocol& getLLP() const override { return mUDP; }

 private:
  UDPProtocol& mUDP;
};

struct Host {
  template <typename F>
  auto run(F&& f) {
    return port.getProtocolStack().getScheduler().do_dispatch(std::forward<F>(f)).get();
  }

  Host(FlowvaneInterface& interface, const MACAddress& mac) : port(interface, "ipv6-test"), interface(interface) {
    port.setMac(mac);
    run([&](Internal in) {
      EthernetProtocol& ethernet = port.getEthernet();
      ipv6 = IPv6Protocol::Create(in, ethernet);
      ethernet.registerProtocol(in, EtherType::IPv6(), *ipv6);
      add<EthernetProtocol>(ipv6, 0x86dd);
      icmp = std::make_shared<ICMPv6Protocol>(in, *ipv6);
      add<IPv6Protocol>(icmp, 58);
      udp = std::make_shared<UDPProtocol>(in, *ipv6);
      add<IPv6Protocol>(udp, 17);
      listen(in, 7);
    });
    interface.addUser("ipv6-test");
    interface.addFlowvanePort(port);
  }

  ~Host() {
    interface.removeFlowvanePort(port);
    interface.removeUser("ipv6-test");
    // Top layers first: sessions leave their lower sessions while those exist.
    run([&](Internal) {
      ProtocolStack& stack = port.getProtocolStack();
      echoes.clear();
      udp.reset();
      icmp.reset();
      ipv6.reset();
      stack.dropUpperLayers();
    });
    run([](Internal) {});  // deferred session releases
    port.finalize();
  }

  // The echo protocol on a local port, once.
  void listen(Internal in, std::uint16_t localPort) {
    if (port.getProtocolStack().findRegistered<UDPProtocol>(localPort)) return;
    auto echo = std::make_shared<UDPEcho>(*udp);
    udp->registerProtocol(in, localPort, *echo);
    echoes.push_back(echo);
    add<UDPProtocol>(echo, localPort);
  }

  template <typename Lower>
  void add(std::shared_ptr<Protocol> layer, unsigned number) {
    port.getProtocolStack().enter<Lower>(std::move(layer), number);
  }

  // Waits here for an outcome that the stack thread delivers to a callback.
  template <typename T, typename Start>
  std::future<T> await(Start start) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    run([&](Internal in) {
      start(in, [promise](Internal, std::future<T> f) {
        try {
          if constexpr (std::is_void<T>::value) {
            f.get();
            promise->set_value();
          } else {
            promise->set_value(f.get());
          }
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      });
    });
    return future;
  }

  void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "add") {
      std::string text;
      in >> text;
      const auto slash = text.find('/');
      if (slash == std::string::npos) throw std::invalid_argument("add <address>/<length>");
      const IPv6Address address = IPv6Address::FromString(text.substr(0, slash));
      const int length = std::stoi(text.substr(slash + 1));
      if (length < 0 || length > 255) throw std::invalid_argument("prefix length");
      std::future<void> detection =
          run([&](Internal i) { return ipv6->addManualAddress(i, address, static_cast<unsigned char>(length)); });
      try {
        detection.get();
        Print("add " + Text(address) + ": ok");
      } catch (...) {
        Print("add " + Text(address) + ": " + ErrorName(std::current_exception()));
      }
    } else if (verb == "remove") {
      std::string text;
      in >> text;
      const IPv6Address address = IPv6Address::FromString(text);
      run([&](Internal i) { ipv6->removeManualAddress(i, address); });
    } else if (verb == "addresses") {
      const auto lines = run([&](Internal i) {
        std::vector<std::string> out;
        const auto put = [&out](const char* set, const IPv6InterfaceAddress& a) {
          out.push_back("address " + Text(a.mAddress) + " " + set + " " + StateName(a.mState));
        };
        put("link-local", ipv6->getLinkLocalIP(i));
        for (const auto& a : ipv6->getManualAddresses(i)) put("manual", a);
        for (const auto& a : ipv6->getDHCPAddresses(i)) put("dhcp", a);
        for (const auto& a : ipv6->getStatelessAddresses(i)) put("stateless", a);
        return out;
      });
      for (const auto& l : lines) Print(l);
    } else if (verb == "routers") {
      for (const auto& r : run([&](Internal i) { return ipv6->getRouters(i); })) Print("router " + Text(r));
    } else if (verb == "cache") {
      const auto lines = run([&](Internal i) {
        std::vector<std::string> out;
        for (auto& entry : ipv6->getNeighborCache(i).getEntries()) {
          NeighborCacheEntry copy = entry.second;
          out.push_back("neighbor " + Text(entry.first) + " " + Text(copy.mRemoteMAC) + " " + Text(copy.getState()) +
                        (copy.mIsRouter ? " router" : " host"));
        }
        return out;
      });
      for (const auto& l : lines) Print(l);
    } else if (verb == "resolve") {
      std::string text;
      in >> text;
      const IPv6Address address = IPv6Address::FromString(text);
      auto mac = await<MACAddress>([&](Internal i, IPv6Protocol::ResolveCallback done) {
        ipv6->resolveUncached(i, address, done);
      });
      try {
        Print("resolve " + Text(address) + ": " + Text(mac.get()));
      } catch (...) {
        Print("resolve " + Text(address) + ": " + ErrorName(std::current_exception()));
      }
    } else if (verb == "wait-ra") {
      auto done = await<void>([&](Internal i, IPv6Protocol::DoneCallback callback) {
        ipv6->waitForRouterAdvertisment(i, callback);
      });
      try {
        done.get();
        Print("wait-ra: ok");
      } catch (...) {
        Print("wait-ra: " + ErrorName(std::current_exception()));
      }
    } else if (verb == "sessions") {
      Print(run([&](Internal i) {
        std::size_t neighbors = ipv6->getNeighborCache(i).size();
        return "sessions ipv6=" + std::to_string(ipv6->getSessionCount(i)) +
               " passive=" + std::to_string(ipv6->getPassiveSessionCount(i)) +
               " udp=" + std::to_string(udp->getSessionCount(i)) + " echo=" + std::to_string(icmp->getSessionCount(i)) +
               " neighbors=" + std::to_string(neighbors);
      }));
    } else if (verb == "udp-open") {
      unsigned localPort = 0, remotePort = 0;
      std::string remote, mac;
      in >> localPort >> remote >> remotePort >> mac;
      if (!in || localPort > 0xffff || remotePort > 0xffff) throw std::invalid_argument("udp-open arguments");
      const IPv6Address remoteAddress = IPv6Address::FromString(remote);
      const MACAddress remoteMAC = MACAddress::FromString(mac);
      Print("udp-open: " + run([&](Internal i) {
              listen(i, static_cast<std::uint16_t>(localPort));
              UDPSession& session = OpenUDPv6SessionWithMAC(i, *udp, static_cast<std::uint16_t>(localPort),
                                                            static_cast<std::uint16_t>(remotePort), remoteAddress,
                                                            remoteMAC);
              return Text(session.getKey().localAddress);
            }));
    } else {
      throw std::invalid_argument("unknown command");
    }
  }

  FlowvanePortImpl port;
  FlowvaneInterface& interface;
  std::shared_ptr<IPv6Protocol> ipv6;
  std::shared_ptr<ICMPv6Protocol> icmp;
  std::shared_ptr<UDPProtocol> udp;
  std::vector<std::shared_ptr<Protocol>> echoes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: ipv6_port <interface> <mac> <rpc port>\n";
    return 2;
  }
  return Testing::RunCommandedHost<Host>("ipv6_port", "IPv6 port", argv[3], [&] {
    auto host = std::make_unique<Host>(FlowvaneInterface::GetByName(argv[1]), MACAddress::FromString(argv[2]));
    const IPv6Address linkLocal = host->run([&](Internal) { return host->ipv6->getLinkLocalAddress(); });
    Print("IPv6 port ready " + Text(linkLocal));
    return host;
  });
}
