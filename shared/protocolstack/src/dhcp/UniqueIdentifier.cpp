/*
 * Builds a byte identifier from a MAC address and a 32-bit time, and prints it byte by byte. It
 * also gives byte vectors a short, size-only stream form and a hex string form that forwards to
 * the pointer-and-length overload.
 */
#include <Calverin/Stack/UniqueIdentifier.h>

#include <Calverin/Stack/HexString.h>

namespace Calverin {
namespace Stack {

// The first four bytes are fixed. The time follows lowest byte first, so 0x11223344 is stored as
// 44 33 22 11.
UniqueIdentifier::UniqueIdentifier(const MACAddress& mac, std::uint32_t time)
    : mBytes{0x00, 0x01, 0x00, 0x01, std::uint8_t(time), std::uint8_t(time >> 8), std::uint8_t(time >> 16),
             std::uint8_t(time >> 24)} {
  // The MAC bytes are appended after the eight fixed and time bytes.
  mBytes.insert(mBytes.end(), mac.bytes().begin(), mac.bytes().end());
}

std::ostream& operator<<(std::ostream& out, const UniqueIdentifier& duid) {
  // The flags are saved because std::hex would otherwise stay set on the caller's stream.
  const auto flags = out.flags();
  // Every byte, the last included, is followed by a colon, and values below 0x10 print as one
  // digit: 0x0a prints as "a:".
  for (const std::uint8_t byte : duid.bytes()) out << std::hex << static_cast<unsigned>(byte) << ":";
  out.flags(flags);
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  return out << "DynamicBuffer(" << bytes.size() << ")";
}

std::string ToHexString(const std::vector<std::uint8_t>& bytes) { return ToHexString(bytes.data(), bytes.size()); }

}  // namespace Stack
}  // namespace Calverin
