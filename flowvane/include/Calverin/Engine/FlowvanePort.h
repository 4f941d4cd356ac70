#pragma once

#include <Calverin/MACAddress.h>

#include <cstdint>

namespace Calverin {

namespace Stack {
class ProtocolStack;
}
class FlowvaneInterface;
class PhysicalInterfaceImpl;
class RxContext;
class Stream;
class TxBigLock;
class TxContext;

// An emulated host on a traffic interface: a MAC address, a place in the
// interface's transmit and receive contexts and a protocol stack of its own.
class FlowvanePort {
 public:
  virtual TxContext& getTxContext() = 0;
  virtual RxContext& getRxContext() = 0;
  virtual void finalize() = 0;
  virtual uint32_t getTxQueueId() const = 0;
  virtual uint32_t getVLANId() const = 0;
  virtual FlowvaneInterface& getFlowvaneInterface() = 0;
  virtual PhysicalInterfaceImpl& getPhysicalInterface() = 0;
  virtual void setMac(MACAddress mac) = 0;
  virtual MACAddress getMac() const = 0;
  virtual uint32_t getMaximumFrameSize() const = 0;
  virtual uint32_t getMaxSupportedVLANs() = 0;
  virtual void addStream(TxBigLock& lock, Stream& stream) = 0;
  virtual void removeStream(TxBigLock& lock, Stream& stream) = 0;
  virtual void startStreams() = 0;
  virtual void stopStreams() = 0;
  virtual Stack::ProtocolStack& getProtocolStack() = 0;

 protected:
  ~FlowvanePort() = default;
};

}  // namespace Calverin
