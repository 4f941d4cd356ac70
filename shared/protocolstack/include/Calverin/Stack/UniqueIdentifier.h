#pragma once

#include <Calverin/MACAddress.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Stack {

// A DHCPv6 unique identifier (DUID), held and written to the wire as the bytes it is.
class UniqueIdentifier {
 public:
  UniqueIdentifier() = default;
  UniqueIdentifier(const std::uint8_t* data, std::uint16_t length) : mBytes(data, data + length) {}
  // A DUID-LLT (type 1, hardware type 1): the time's four bytes least significant first,
  // then the MAC address; 14 bytes.
  UniqueIdentifier(const MACAddress& mac, std::uint32_t time);

  const std::vector<std::uint8_t>& bytes() const { return mBytes; }
  std::size_t size() const { return mBytes.size(); }
  bool empty() const { return mBytes.empty(); }

  bool operator==(const UniqueIdentifier& other) const { return mBytes == other.mBytes; }
  bool operator!=(const UniqueIdentifier& other) const { return !(*this == other); }

 private:
  std::vector<std::uint8_t> mBytes;
};

// Every byte in lower-case hexadecimal without leading zeros, each followed by ":".
std::ostream& operator<<(std::ostream& out, const UniqueIdentifier& duid);
// "DynamicBuffer(<size>)".
std::ostream& operator<<(std::ostream& out, const std::vector<std::uint8_t>& bytes);
std::string ToHexString(const std::vector<std::uint8_t>& bytes);

}  // namespace Stack
}  // namespace Calverin
