/*
 * Reads a received DHCPv6 option whose whole body is a DUID: the base keeps the code, length and
 * body, and the DUID is built from the same bytes. The two subclasses only set the code to the
 * client or server identifier.
 */
#pragma once

#include <Calverin/Stack/DHCPv6Option.h>
#include <Calverin/Stack/UniqueIdentifier.h>

namespace Calverin {
namespace Stack {

// An option whose whole body is a DUID: the client and server identifiers.
class DHCPv6IDOption : public DHCPv6Option {
 public:
  // Zero lets the factory's Registrar build these options from a body of any length.
  static constexpr std::uint16_t MinimumLength = 0;

  DHCPv6IDOption(DHCPv6OptionCodes code, std::uint16_t length, const std::uint8_t* body)
      : DHCPv6Option(static_cast<std::uint16_t>(code), length, body), mDuid(body, length) {}

  const UniqueIdentifier& getDuid() const { return mDuid; }

 private:
  UniqueIdentifier mDuid;
};

// Option 1.
class DHCPv6ClientIDOption : public DHCPv6IDOption {
 public:
  // Has the (length, body) form that the Registrar's function calls.
  DHCPv6ClientIDOption(std::uint16_t length, const std::uint8_t* body)
      : DHCPv6IDOption(DHCPv6OptionCodes::OPTION_CLIENTID, length, body) {}
};

// Option 2.
class DHCPv6ServerIDOption : public DHCPv6IDOption {
 public:
  DHCPv6ServerIDOption(std::uint16_t length, const std::uint8_t* body)
      : DHCPv6IDOption(DHCPv6OptionCodes::OPTION_SERVERID, length, body) {}
};

}  // namespace Stack
}  // namespace Calverin
