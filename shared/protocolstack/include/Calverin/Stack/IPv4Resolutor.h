#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>

#include <functional>
#include <future>
#include <memory>

namespace Calverin {

namespace Stack {
class ProtocolStack;
}

// Access to a port's ARP layer for threads other than the port's stack thread: resolution
// with a callback (run later on the stack thread) and gratuitous messages, which wait until
// sent. Must not outlive the port, nor be used on that port's stack thread.
class IPv4Resolutor {
 public:
  using Callback = std::function<void(std::future<MACAddress>)>;

  // Blocks until the stack thread has found the ARP layer; throws Scheduler::Stopped,
  // ProtocolStack::ProtocolNotRegistered or ProtocolNotUnique.
  explicit IPv4Resolutor(Stack::ProtocolStack& stack);
  // For a traffic port: any object with getProtocolStack().
  template <typename Port, typename = decltype(std::declval<Port&>().getProtocolStack())>
  explicit IPv4Resolutor(Port& port) : IPv4Resolutor(static_cast<Stack::ProtocolStack&>(port.getProtocolStack())) {}
  ~IPv4Resolutor();
  IPv4Resolutor(const IPv4Resolutor&) = delete;
  IPv4Resolutor& operator=(const IPv4Resolutor&) = delete;

  // Returns at once; the callback runs on the stack thread (never, when the stack has stopped).
  void resolve(const IPv4Address& address, bool useCache, Callback callback);
  void sendGratuitousARPRequest();
  void sendGratuitousARPReply();

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
