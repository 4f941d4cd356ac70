#pragma once

#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Engine/InterfaceCounters.h>

#include <map>
#include <memory>

namespace Calverin {

namespace Stack {
class PacketBufferFactory;
}

// The traffic interface of the packet engine: fans every attachment out to
// the transmit and receive contexts that serve it and keeps its receive counters.
class FlowvaneInterfaceImpl : public FlowvaneInterface {
 public:
  // `owner` is the physical interface that keeps the result (null in tests
  // that drive an engine directly). Gives the receive contexts the counters.
  static std::unique_ptr<FlowvaneInterfaceImpl> Create(PhysicalInterfaceImpl& engine, const InterfaceConfig& config,
                                                       PhysicalInterface* owner = nullptr);
  ~FlowvaneInterfaceImpl();

  Stack::PacketBufferFactory& getPacketBufferFactory();

  TxContext& selectTxContext(FlowvanePort& port) override;
  RxContext& selectRxContext(FlowvanePort& port) override;
  InterfaceCounters& getInterfaceCounters() override { return mCounters; }
  void addUser(const std::string& user) override;
  void removeUser(const std::string& user) override;
  void addFlowvanePort(FlowvanePort& port) override;
  void removeFlowvanePort(FlowvanePort& port) override;
  void addTrigger(Trigger& trigger) override;
  void removeTrigger(Trigger& trigger) override;
  void addPacketDump(PacketDump& dump) override;
  void removePacketDump(PacketDump& dump) override;
  void getUsers(std::vector<std::string>& users) const override;

 private:
  FlowvaneInterfaceImpl(PhysicalInterfaceImpl& engine, const InterfaceConfig& config, PhysicalInterface* owner);
  template <typename F>
  void for_each_rx_context(F&& f);

  std::map<std::string, int> mUsers;
  InterfaceCounters mCounters;
};

}  // namespace Calverin
