/*
 * Test helpers for the RTP tests that turn bytes into lowercase hex and back, and wrap a byte
 * vector in a Stack::Packet. Test vectors can be written as strings, and packets compared as text
 * so failures print readable hex. A packet made here holds exactly the given bytes, ready for the
 * makers and security functions to add headers in front or tags behind.
 */
#pragma once

#include <Calverin/Stack/Packet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Hex is read two digits at a time, so a final odd digit is dropped. A pair that does not start
  // with a hex digit makes std::stoul throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so 0xA5 prints as "a5".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

inline std::string ToHex(const std::vector<std::uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }
inline std::string ToHex(const Stack::Packet& packet) { return ToHex(packet.data(), packet.size()); }

inline Stack::Packet MakePacket(const std::vector<std::uint8_t>& bytes) {
  Stack::Packet packet;
  // Pushing onto an empty packet makes these bytes the whole packet.
  packet.push_front(bytes.data(), bytes.size());
  return packet;
}

}  // namespace Testing
}  // namespace Calverin
