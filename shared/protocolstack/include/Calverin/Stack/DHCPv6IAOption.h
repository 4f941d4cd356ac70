#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/DHCPv6Option.h>

namespace Calverin {
namespace Stack {

// Option 5, an address of an identity association with its lifetimes in seconds; its own
// sub-options stay in the body.
class DHCPv6IAOption : public DHCPv6Option {
 public:
  static constexpr std::uint16_t MinimumLength = 24;

  DHCPv6IAOption(std::uint16_t length, const std::uint8_t* body);

  const IPv6Address& getAddress() const { return mAddress; }
  std::uint32_t getPreferredLifetime() const { return mPreferredLifetime; }
  std::uint32_t getValidLifetime() const { return mValidLifetime; }

 private:
  IPv6Address mAddress;
  std::uint32_t mPreferredLifetime;
  std::uint32_t mValidLifetime;
};

}  // namespace Stack
}  // namespace Calverin
