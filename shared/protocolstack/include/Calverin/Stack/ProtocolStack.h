#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/ProtocolStackConfig.h>
#include <Calverin/Stack/ProtocolStackData.h>
#include <Calverin/Stack/Scheduler.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Calverin {
namespace Stack {

// One traffic port's protocol stack: the registry of its layers, the scheduler
// on whose worker all its code runs, and the port-level settings layers read.
// Everything but construction and destruction happens on the stack thread.
class ProtocolStack : public ProtocolStackData {
 public:
  // Told by the UDP layer when a port (host byte order) is bound or given up, by the IPv4
  // layer when its address is set, and by the IPv6 layer when it starts or stops listening
  // to a link-layer group (once per address or group that maps to the MAC, so the calls for
  // one MAC pair up). The receive side uses them to pick the frames the stack can want.
  class Listener {
   public:
    virtual void onAddedUDP(unsigned short port) = 0;
    virtual void onRemovedUDP(unsigned short port) = 0;
    virtual void onIPv4Address(const IPv4Address& /*address*/) {}
    virtual void onJoinedLinkGroup(const MACAddress& /*group*/) {}
    virtual void onLeftLinkGroup(const MACAddress& /*group*/) {}

   protected:
    ~Listener() = default;
  };

  CALVERIN_STACK_EXCEPTION_WITH_VALUE(ProtocolNotRegistered, std::string);
  CALVERIN_STACK_EXCEPTION_WITH_VALUE(ProtocolNotUnique, std::string);
  CALVERIN_STACK_EXCEPTION(ProtocolAlreadyRegistered);

  using TokenPredicate = std::function<bool(std::chrono::steady_clock::time_point)>;

  // Throws std::out_of_range for a worker pool other than 0 or 1.
  explicit ProtocolStack(const ProtocolStackConfig& config);
  // Stops the scheduler before anything else; never call from the stack's own worker.
  ~ProtocolStack();
  ProtocolStack(const ProtocolStack&) = delete;
  ProtocolStack& operator=(const ProtocolStack&) = delete;

  Scheduler& getScheduler() { return mScheduler; }
  const Scheduler& getScheduler() const { return mScheduler; }
  const ProtocolStackConfig& getConfig() const { return mConfig; }

  // Finalises every layer in registration order, bottom layer first.
  void finalize(Internal internal);

  // True when the transmit budget allows sending now; an empty predicate never limits.
  bool hasTokens(std::chrono::steady_clock::time_point now) const { return !mHasTokens || mHasTokens(now); }

  // The one layer of class T (or derived from it); throws ProtocolNotRegistered
  // or ProtocolNotUnique.
  template <typename T>
  const T& getProtocol(Internal) const {
    const auto found = collect<T>();
    if (found.empty()) CALVERIN_STACK_THROW(ProtocolNotRegistered, GetTypeNameWithoutNamespaces<T>());
    if (found.size() > 1) CALVERIN_STACK_THROW(ProtocolNotUnique, GetTypeNameWithoutNamespaces<T>());
    return *found.front();
  }

  // The one layer of class T, or null; throws ProtocolNotUnique.
  template <typename T>
  T* findProtocol(Internal) const {
    const auto found = collect<T>();
    if (found.size() > 1) CALVERIN_STACK_THROW(ProtocolNotUnique, GetTypeNameWithoutNamespaces<T>());
    return found.empty() ? nullptr : const_cast<T*>(found.front());
  }

  // Every layer of class T, in registration order.
  template <typename T>
  std::vector<const T*> findProtocols(Internal) const {
    return collect<T>();
  }

  Scheduler mScheduler;
  ProtocolStackConfig mConfig;
  // The port's maximum frame size without the frame check sequence.
  int mMDL = 1514;
  TokenPredicate mHasTokens;
  Listener* mListener = nullptr;

 private:
  template <typename T>
  std::vector<const T*> collect() const {
    std::vector<const T*> found;
    for (const auto& layer : mProtocols) {
      const std::shared_ptr<const Protocol> hold = layer;  // kept alive while examined
      if (const T* match = dynamic_cast<const T*>(hold.get())) found.push_back(match);
    }
    return found;
  }
};

}  // namespace Stack
}  // namespace Calverin
