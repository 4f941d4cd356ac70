#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/DHCPv6Option.h>

namespace Calverin {
namespace Stack {

// Option 12: the server's address for unicast messages.
class DHCPv6UnicastOption : public DHCPv6Option {
 public:
  static constexpr std::uint16_t MinimumLength = 16;

  DHCPv6UnicastOption(std::uint16_t length, const std::uint8_t* body);

  const IPv6Address& getServerAddress() const { return mServerAddress; }

 private:
  IPv6Address mServerAddress;
};

}  // namespace Stack
}  // namespace Calverin
