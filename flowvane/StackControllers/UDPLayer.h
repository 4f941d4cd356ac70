#pragma once

#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <memory>

namespace Calverin {

// The port's UDP layer, entered under (IPv4, protocol 17); made and registered when missing.
// The IPv4 layer hands datagrams to its UDP sockets only while UDP is registered. The
// stack's lookup failure when the port has no IPv4 layer.
inline void EnsureUDPProtocol(Stack::Internal in, Stack::ProtocolStack& stack) {
  const auto number = static_cast<unsigned int>(Stack::IPProtNum::UDP);
  if (stack.findRegistered<Stack::IPv4Protocol>(number)) return;
  auto& ipv4 = const_cast<Stack::IPv4Protocol&>(stack.getProtocol<Stack::IPv4Protocol>(in));
  auto udp = std::make_shared<Stack::UDPProtocol>(in, ipv4);
  ipv4.registerProtocol(in, Stack::IPProtNum::UDP, *udp);
  stack.enter<Stack::IPv4Protocol>(udp, number);
}

// For controllers on the RPC thread: the stack, once its UDP layer is in place.
inline Stack::ProtocolStack& PrepareUDP(Stack::ProtocolStack& stack) {
  RunOnStack(stack, [&stack](Stack::Internal in) { EnsureUDPProtocol(in, stack); });
  return stack;
}

}  // namespace Calverin
