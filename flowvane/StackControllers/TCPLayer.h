#pragma once

#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPProtocol.h>

#include <memory>

namespace Calverin {

// The port's one TCP layer, whichever controller made it and over whichever IP layer; when
// there is none, one is made over IPv4 if the port has IPv4 (and registered there under
// protocol 6), else over IPv6. Stack thread. ProtocolNotUnique with two TCP layers,
// ProtocolNotRegistered "IPv6Protocol" with no IP layer at all.
inline Stack::TCPProtocol& EnsureTCPProtocol(Stack::Internal in, Stack::ProtocolStack& stack) {
  if (auto* tcp = stack.findProtocol<Stack::TCPProtocol>(in)) return *tcp;
  constexpr unsigned int number = 6;
  if (!stack.findProtocols<Stack::IPv4Protocol>(in).empty()) {
    auto& ipv4 = const_cast<Stack::IPv4Protocol&>(stack.getProtocol<Stack::IPv4Protocol>(in));
    if (auto* entered = dynamic_cast<Stack::TCPProtocol*>(stack.findRegistered<Stack::IPv4Protocol>(number)))
      return *entered;
    auto tcp = std::make_shared<Stack::TCPProtocol>(in, ipv4);
    ipv4.registerProtocol(in, Stack::IPProtNum::TCP, *tcp);
    stack.enter<Stack::IPv4Protocol>(tcp, number);
    return *tcp;
  }
  auto& ipv6 = const_cast<Stack::IPv6Protocol&>(stack.getProtocol<Stack::IPv6Protocol>(in));
  if (auto* entered = dynamic_cast<Stack::TCPProtocol*>(stack.findRegistered<Stack::IPv6Protocol>(number)))
    return *entered;
  auto tcp = std::make_shared<Stack::TCPProtocol>(in, ipv6);
  stack.enter<Stack::IPv6Protocol>(tcp, number);
  return *tcp;
}

// For controllers on the RPC thread: the TCP layer, made where missing.
inline Stack::TCPProtocol& AcquireTCP(Stack::ProtocolStack& stack) {
  return *RunOnStack(stack, [&stack](Stack::Internal in) { return &EnsureTCPProtocol(in, stack); });
}

}  // namespace Calverin
