#pragma once

#include <Calverin/Stack/DHCPv6Option.h>

namespace Calverin {
namespace Stack {

// Option 13: a status code; the message text stays in the body.
class DHCPv6StatusOption : public DHCPv6Option {
 public:
  static constexpr std::uint16_t MinimumLength = 2;

  DHCPv6StatusOption(std::uint16_t length, const std::uint8_t* body);

  std::uint16_t getStatusCode() const { return mStatusCode; }

 private:
  std::uint16_t mStatusCode;
};

}  // namespace Stack
}  // namespace Calverin
