#pragma once

#include <Calverin/Controllers/Controller.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/RPC/RemoteId.h>

#include <functional>
#include <future>
#include <memory>

namespace Calverin {

class FlowvanePortController;

// A port's IPv4 layer as clients see it: address, gateway and netmask (kept by the layer
// itself), address resolution and gratuitous ARP. Created under the port controller, which
// holds it until the port goes; the layer stays with the port. RPC thread only: every step
// runs on the port's stack thread, and only resolve completes later, on that thread.
class IPv4Controller : public Controller<IPv4Controller> {
 public:
  using ResolveCallback = std::function<void(std::future<MACAddress>)>;

  // Adds the IPv4 layer to the port; ProtocolInUse "IP" when it has an IP layer already.
  static IPv4Controller& Create(FlowvanePortController& parent);

  // Scheduler::Stopped once the port's stack no longer runs.
  void setIP(const IPv4Address& address);
  void setGateway(const IPv4Address& address);
  void setNetmask(const IPv4Address& address);
  IPv4Address getIP() const;
  IPv4Address getGateway() const;
  IPv4Address getNetmask() const;

  // Returns at once; the callback runs once on the port's stack thread with the MAC address
  // or the failure. A resolution cut short by the port's end completes with Scheduler::Stopped.
  void resolve(const IPv4Address& address, bool useCache, ResolveCallback callback);

  // Broadcast for the current address; ProtocolNotRegistered without an ARP layer.
  void sendGratuitousARPRequest();
  void sendGratuitousARPReply();

  ~IPv4Controller() override;

  class Impl;

 private:
  friend class Controller<FlowvanePortController>;
  explicit IPv4Controller(FlowvanePortController& parent);

  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
