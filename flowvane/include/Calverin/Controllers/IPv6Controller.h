#pragma once

#include <Calverin/Controllers/Controller.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class FlowvanePortController;

// A port's IPv6 layer as clients see it: manual addresses with their prefixes, the gateway,
// the manual, stateless, DHCP and link-local addresses, the routers, address resolution and
// the end of router discovery. It keeps no IPv6 state: all of it is the port's layer, which
// outlives it. RPC thread only: every step runs on the port's stack thread and is waited
// for, except enableStatelessAutoConfiguration, which completes later on that thread.
// Addresses are given in full text, never compressed.
class IPv6Controller : public Controller<IPv6Controller> {
 public:
  using Completion = std::function<void(std::future<void>)>;

  // Adds the IPv6 layer (with ICMPv6) to the port; ProtocolInUse "IP" when it has an IP layer.
  static IPv6Controller& Create(FlowvanePortController& parent);

  // Returns at once; the completion runs once, on the stack thread, when router discovery
  // has answered (RouterSolicitiationTimeout without an advertisement). When the port's
  // stack goes first it completes with Scheduler::Stopped.
  void enableStatelessAutoConfiguration(const Completion& completion);

  // The MAC address of the next hop towards the address (ResolveTimeout, RouterRequired,
  // RouterSolicitiationTimeout); performNeighborDiscovery forgets the cached entry first.
  MACAddress resolve(const IPv6Address& address);
  MACAddress performNeighborDiscovery(const IPv6Address& address);

  // Waits for duplicate-address detection (DuplicateAddressDetected). A prefix length
  // outside 1 to 128 is InvalidConfig with it, before anything reaches the layer.
  void addManualIP(const IPv6Address& address, int prefixLength);
  void removeManualIP(const IPv6Address& address);
  void clearManualIPs();
  // IPv6Address::ParseError for bad text; "::" leaves the routers' choice again.
  void setManualGateway(const std::string& text);

  // "<address>/<length of the longest matching on-link prefix, else 128>", ascending.
  std::vector<std::string> getManualIPs() const;
  std::vector<std::string> getDHCPIPs() const;
  std::vector<std::string> getStatelessIPs() const;
  std::string getLinkLocalIP() const;
  // The manual gateway, else the known routers in turn, else "::" in full.
  std::string getManualGateway() const;
  std::vector<std::string> getRouters() const;

  ~IPv6Controller() override;

  class Impl;

 private:
  friend class Controller<FlowvanePortController>;
  explicit IPv6Controller(FlowvanePortController& parent);

  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
