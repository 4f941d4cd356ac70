#pragma once

#include <Calverin/Stack/DHCPv6Types.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;

// One option of a DHCPv6 message: its code, its length and a copy of its body. Received
// options are made by the option factory from (length, body); the derived classes read
// their fields from the body copy. Values are kept in host order.
class DHCPv6Option {
 public:
  DHCPv6Option(std::uint16_t code, std::uint16_t length, const std::uint8_t* body);
  virtual ~DHCPv6Option() = default;

  // Puts code and length (not the body) in front of the packet's contents.
  virtual void addToPacket(Packet& packet) const;

  std::uint16_t getCode() const { return mCode; }
  std::uint16_t getLength() const { return mLength; }
  const std::vector<std::uint8_t>& getBody() const { return mBody; }

  // " Code <code>" and a line end.
  void printImpl(std::ostream& out) const;

 protected:
  std::uint16_t mCode;
  std::uint16_t mLength;
  std::vector<std::uint8_t> mBody;
};

// An option read or written as its bytes only: every code without a class of its own, and
// every option the client sends.
class DHCPv6UnknownOption : public DHCPv6Option {
 public:
  static constexpr std::uint16_t MinimumLength = 0;

  // The factory makes it with code 0; the message makers with the code they write.
  DHCPv6UnknownOption(std::uint16_t length, const std::uint8_t* body) : DHCPv6Option(0, length, body) {}
  DHCPv6UnknownOption(std::uint16_t code, std::uint16_t length, const std::uint8_t* body)
      : DHCPv6Option(code, length, body) {}

  // Code, length and body, in that order on the wire.
  void addToPacket(Packet& packet) const override;
};

}  // namespace Stack
}  // namespace Calverin
