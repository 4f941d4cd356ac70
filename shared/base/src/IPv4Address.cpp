/*
 * Parses and prints dotted-quad IPv4 addresses held as four bytes. assign is the one parser:
 * IsValidAddress and FromString wrap it, and toString goes through operator<<.
 */
#include <Calverin/IPAddress.h>
#include <Calverin/IPv4Address.h>

#include <cstdio>
#include <sstream>

namespace Calverin {

bool IPv4Address::assign(const std::string& text) {
  // Read as long rather than int: a number beyond 32 bits must not wrap into 0..255.
  long numbers[4] = {0, 0, 0, 0};
  int consumed = 0;  // %n only counts when all four numbers were read
  const int converted = std::sscanf(text.c_str(), "%ld%*[.]%ld%*[.]%ld%*[.]%ld%n", &numbers[0], &numbers[1],
                                    &numbers[2], &numbers[3], &consumed);
  if (converted != 4 || static_cast<std::size_t>(consumed) != text.size()) return false;
  for (long n : numbers) {
    if (n < 0 || n > 255) return false;
  }
  // mBytes is written only after every check passes, so a failed parse leaves the address
  // unchanged.
  for (int i = 0; i < 4; ++i) mBytes[i] = static_cast<std::uint8_t>(numbers[i]);
  return true;
}

bool IPv4Address::IsValidAddress(const std::string& text) {
  IPv4Address scratch;
  return scratch.assign(text);
}

IPv4Address IPv4Address::FromString(const std::string& text) {
  IPv4Address address;
  if (!address.assign(text)) throw ParseError(text);
  return address;
}

std::string IPv4Address::toString() const {
  std::ostringstream os;
  os << *this;
  return os.str();
}

IPAddress IPv4Address::toIPAddress() const { return IPAddress(*this); }

std::ostream& operator<<(std::ostream& os, const IPv4Address& address) {
  const auto& b = address.bytes();
  // The unsigned casts print the bytes as numbers rather than characters, and std::dec overrides a
  // stream left in hex.
  os << std::dec << unsigned(b[0]) << '.' << unsigned(b[1]) << '.' << unsigned(b[2]) << '.' << unsigned(b[3]);
  return os;
}

}  // namespace Calverin
