#pragma once

#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/MACAddress.h>
#include <Calverin/PortLocalCPUConfig.h>

#include <chrono>
#include <memory>
#include <vector>

namespace Calverin {

class FlowvaneInterface;
class FlowvaneServer;
class PhysicalInterfaceImpl;

// A NIC port driven by the packet engine. Names beginning with "virtual" are software
// interfaces; every other name is a DPDK device.
class PhysicalInterface {
 public:
  // Everything of a failed set-up leaves as an exception; nothing is kept.
  static std::unique_ptr<PhysicalInterface> Create(FlowvaneServer& server, const PortLocalCPUConfig& cpuConfig,
                                                   const InterfaceDescriptor& descriptor);
  ~PhysicalInterface();

  PhysicalInterface(const PhysicalInterface&) = delete;
  PhysicalInterface& operator=(const PhysicalInterface&) = delete;

  // Builds the queues and traffic interfaces, then starts the packet threads, all with
  // the common start time. Called once.
  void start(std::chrono::system_clock::time_point startTime);
  // The first call after start stops and joins the packet threads; others do nothing.
  void finalize();
  // At shutdown, before the ports go: streams stop sending and received frames are dropped
  // (PhysicalInterfaceImpl::quiesce); nothing before start.
  void quiesce();
  // Logs the statistics lines when every queue has published a new snapshot.
  void printStats();
  // The traffic interfaces in their order; empty before start.
  std::vector<FlowvaneInterface*> getFlowvaneInterfaces();

  const InterfaceDescriptor& getDescriptor() const;
  FlowvaneServer& getFlowvaneServer() const;
  bool isVirtual() const;
  // The packet engine of this NIC port (its queues, contexts and threads).
  PhysicalInterfaceImpl* getEngine() const;
  // 0 trunk, 1 non-trunk, as configured.
  int getInterfaceType() const;
  // 0 online, 1 offline; 2 (unknown) without an engine.
  int getLinkStatus() const;
  // The NIC's address; all zeros without an engine.
  MACAddress getMAC() const;

  struct Impl;

 private:
  explicit PhysicalInterface(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
