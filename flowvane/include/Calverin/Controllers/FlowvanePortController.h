#pragma once

#include <Calverin/Communication/CapabilityList.h>
#include <Calverin/Communication/PortResults.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/MACAddress.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

class FlowvaneInterface;
class FlowvanePort;

namespace Stack {
class IPv4Protocol;
class IPv6Protocol;
class PPPoEDiscoveryProtocol;
class ProtocolStack;
}  // namespace Stack

// A traffic port as clients see it: the root of the port's controller tree and owner of
// its data-plane port. Its VLAN tags, MAC and MDL may change only until the port has an
// IP layer. It reads its interface's receive counters from a baseline of its own. RPC
// thread only; stack work is dispatched to the port's stack thread and waited for.
class FlowvanePortController : public Controller<FlowvanePortController> {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Made with new and owning itself; `destroy` tears it down.
  static FlowvanePortController& Create(FlowvaneInterface& interface, const std::string& name);

  const Stack::ProtocolStack& getProtocolStack() const override;
  Stack::ProtocolStack& getProtocolStack() override;
  const FlowvanePortController& getFlowvanePortController() const override { return *this; }
  FlowvanePortController& getFlowvanePortController() override { return *this; }
  const FlowvanePort& getFlowvanePort() const override;
  FlowvanePort& getFlowvanePort() override;
  void do_finalize() override;

  // Refused with ProtocolInUse "IP" once an IP layer exists.
  Stack::IPv4Protocol& addIPv4Protocol();
  Stack::IPv6Protocol& addIPv6Protocol();
  Stack::PPPoEDiscoveryProtocol& addPPPoEClient();
  // True while the interface's transmit and receive contexts serve the port: from its
  // first IP layer on (a failed first attempt detaches again).
  bool isAttached() const;

  int getMaximumSupportedVLANs() const;
  void addVLANTag();
  int getVLANCount() const;
  // 0x8100 for the innermost tag, 0x88A8 for every other index (no range check).
  std::uint16_t getVLANProtocolId(int index) const;
  // Out-of-range indices fail with the bounds-tested access error of the tag list.
  int getVLANId(int index) const;
  int getVLANPriority(int index) const;
  bool getVLANDropEligible(int index) const;
  void setVLANId(int index, int id);
  void setVLANPriority(int index, int priority);
  void setVLANDropEligible(int index, bool flag);

  MACAddress getMac() const;
  void setMac(const MACAddress& mac);
  int getMDL();
  // InvalidConfig with the value above getMaximumMDL().
  void setMDL(int mdl);
  int getMaximumMDL() const;

  // Every schedule below the port, prepared, started at one time, or stopped.
  void prepareSending();
  void startSending(TimePoint time);
  void start(TimePoint time);
  void cancelSending();

  std::int64_t getSnapshotInterval() const;
  void setSnapshotInterval(std::chrono::nanoseconds interval);
  std::uint32_t getSnapshotBufferLength() const;
  void setSnapshotBufferLength(std::int64_t length);
  Communication::Port::Result getResult();
  Communication::Port::History getHistory();
  void clearCounters();

  Communication::CapabilityList getCapabilities() const;

  class Impl;

 private:
  FlowvanePortController(FlowvaneInterface& interface, const std::string& name);
  ~FlowvanePortController() override;

  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
