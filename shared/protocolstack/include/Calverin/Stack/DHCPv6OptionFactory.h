#pragma once

#include <Calverin/Stack/DHCPv6Types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

class DHCPv6Option;

// Turns a received option into an object of its code's class: one process-wide table,
// filled by the static registrars before main and only read afterwards.
class DHCPv6OptionFactory {
 public:
  // Returns a new object the caller owns, or none for a body too short for its class.
  using Function = std::function<DHCPv6Option*(std::uint16_t length, const std::uint8_t* body)>;

  static DHCPv6OptionFactory& Instance();

  // Replaces the code's function.
  void registerFactoryFunction(DHCPv6OptionCodes code, Function function);
  // The code's function, else that of code 0; empty when it made none.
  std::shared_ptr<DHCPv6Option> create(DHCPv6OptionCodes code, std::uint16_t length, const std::uint8_t* body) const;

 private:
  std::map<DHCPv6OptionCodes, Function> mFunctions;
};

// Registers T for a code; T is built from (length, body), but only from a body of at least
// T::MinimumLength bytes, so no class reads past what was received.
template <typename T>
class Registrar {
 public:
  explicit Registrar(DHCPv6OptionCodes code) {
    DHCPv6OptionFactory::Instance().registerFactoryFunction(
        code, [](std::uint16_t length, const std::uint8_t* body) -> DHCPv6Option* {
          return length >= T::MinimumLength ? new T(length, body) : nullptr;
        });
  }
};

}  // namespace Stack
}  // namespace Calverin
