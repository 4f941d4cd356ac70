#pragma once

#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPProtocol.h>

#include <memory>

namespace Calverin {

// The TCP layer entered on the port's IP layer (IPv4 when the port has one, else IPv6),
// made and entered when missing. The stack's lookup failures pass on. Stack thread.
inline Stack::TCPProtocol& AcquireTCPOnIPLayer(Stack::Internal in, Stack::ProtocolStack& stack) {
  constexpr unsigned int number = 6;
  if (!stack.findProtocols<Stack::IPv4Protocol>(in).empty()) {
    auto& ipv4 = const_cast<Stack::IPv4Protocol&>(stack.getProtocol<Stack::IPv4Protocol>(in));
    if (auto* found = dynamic_cast<Stack::TCPProtocol*>(stack.findRegistered<Stack::IPv4Protocol>(number))) return *found;
    auto tcp = std::make_shared<Stack::TCPProtocol>(in, ipv4);
    ipv4.registerProtocol(in, Stack::IPProtNum::TCP, *tcp);
    stack.enter<Stack::IPv4Protocol>(tcp, number);
    return *tcp;
  }
  auto& ipv6 = const_cast<Stack::IPv6Protocol&>(stack.getProtocol<Stack::IPv6Protocol>(in));
  if (auto* found = dynamic_cast<Stack::TCPProtocol*>(stack.findRegistered<Stack::IPv6Protocol>(number))) return *found;
  auto tcp = std::make_shared<Stack::TCPProtocol>(in, ipv6);
  stack.enter<Stack::IPv6Protocol>(tcp, number);
  return *tcp;
}

// The port's one TCP layer when it has one, else the one of its IP layer as above.
inline Stack::TCPProtocol& AcquireTCP(Stack::Internal in, Stack::ProtocolStack& stack) {
  if (auto* tcp = stack.findProtocol<Stack::TCPProtocol>(in)) return *tcp;
  return AcquireTCPOnIPLayer(in, stack);
}

}  // namespace Calverin
