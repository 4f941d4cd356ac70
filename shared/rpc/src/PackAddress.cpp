/*
 * Carries IPv4 and IPv6 addresses through RPC attribute trees as their text form: packing sends
 * address.toString() as a string node, and unpacking reads that string back and parses it with
 * FromString.
 */
#include <Calverin/RPC/PackAddress.h>

#include <Calverin/RPC/Pack.h>

namespace Calverin {

RPC::RecursiveAttribute Pack(const IPv4Address& address) { return RPC::Pack(address.toString()); }
RPC::RecursiveAttribute Pack(const IPv6Address& address) { return RPC::Pack(address.toString()); }

void Unpack(const RPC::RecursiveAttribute& tree, IPv4Address& out) {
  std::string text;
  RPC::Unpack(tree, text);
  out = IPv4Address::FromString(text);
}

void Unpack(const RPC::RecursiveAttribute& tree, IPv6Address& out) {
  std::string text;
  RPC::Unpack(tree, text);
  out = IPv6Address::FromString(text);
}

}  // namespace Calverin
