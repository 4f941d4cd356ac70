#pragma once

#include <Calverin/InterfaceConfig.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace Calverin {

class FlowvanePort;
class FlowvaneServer;
class InterfaceCounters;
class PacketDump;
class PhysicalInterface;
class PhysicalInterfaceImpl;
class RxContext;
class Trigger;
class TxContext;

// A traffic interface: the named place on a physical interface (on a trunk,
// one per switch port) where traffic ports live and through which triggers,
// packet dumps and ports reach the packet threads. Found by name.
class FlowvaneInterface {
 public:
  class InterfaceNotFound : public virtual std::exception {
   public:
    explicit InterfaceNotFound(std::string name) : mName(std::move(name)) {}
    const char* what() const noexcept override { return "InterfaceNotFound"; }
    const std::string& getName() const { return mName; }

   private:
    std::string mName;
  };

  // Logs "FlowvaneInterface not found <name>" at ERROR and throws InterfaceNotFound.
  static FlowvaneInterface& GetByName(const std::string& name);

  const std::string& getName() const { return mName; }
  uint64_t getSpeed() const;  // bits per second
  uint32_t getSwitchId() const { return mSwitchId; }
  uint32_t getPortIndex() const { return mPortIndex; }
  uint32_t getOffset() const { return mOffset; }
  bool isUntagged() const { return mUntagged != 0; }
  uint32_t getNumberOfVLANsSupported() const;
  // Throws std::logic_error for an interface made without its PhysicalInterface.
  FlowvaneServer& getFlowvaneServer() const;
  PhysicalInterfaceImpl& getEngine() const { return mEngine; }

  virtual TxContext& selectTxContext(FlowvanePort& port) = 0;
  virtual RxContext& selectRxContext(FlowvanePort& port) = 0;
  virtual InterfaceCounters& getInterfaceCounters() = 0;
  virtual void addUser(const std::string& user) = 0;
  virtual void removeUser(const std::string& user) = 0;
  virtual void addFlowvanePort(FlowvanePort& port) = 0;
  virtual void removeFlowvanePort(FlowvanePort& port) = 0;
  virtual void addTrigger(Trigger& trigger) = 0;
  virtual void removeTrigger(Trigger& trigger) = 0;
  virtual void addPacketDump(PacketDump& dump) = 0;
  virtual void removePacketDump(PacketDump& dump) = 0;
  // Appends every user registration in ascending name order.
  virtual void getUsers(std::vector<std::string>& users) const = 0;

 protected:
  FlowvaneInterface(PhysicalInterfaceImpl& engine, PhysicalInterface* owner, const InterfaceConfig& config);
  // Leaves the registry: tests and restarts may make the same name again.
  ~FlowvaneInterface();
  FlowvaneInterface(const FlowvaneInterface&) = delete;
  FlowvaneInterface& operator=(const FlowvaneInterface&) = delete;

 private:
  PhysicalInterfaceImpl& mEngine;
  PhysicalInterface* mOwner;
  uint32_t mUntagged;
  uint32_t mSwitchId;
  uint32_t mPortIndex;
  uint32_t mOffset;
  uint64_t mConfiguredSpeed;
  std::string mName;
};

}  // namespace Calverin
