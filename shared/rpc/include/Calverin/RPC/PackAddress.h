#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/RPC/RecursiveAttribute.h>

// Addresses travel as their text; found by argument-dependent lookup.
namespace Calverin {

RPC::RecursiveAttribute Pack(const IPv4Address& address);
RPC::RecursiveAttribute Pack(const IPv6Address& address);
// Throw the address type's ParseError for text that does not parse.
void Unpack(const RPC::RecursiveAttribute& tree, IPv4Address& out);
void Unpack(const RPC::RecursiveAttribute& tree, IPv6Address& out);

}  // namespace Calverin
