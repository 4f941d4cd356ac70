/*
 * Keeps DHCP options keyed by code and converts them between wire bytes and this table. It parses
 * a received option area, and it writes options into a Packet that is built back to front. Adding
 * an option whose code is already present replaces it, so the table holds one option per code.
 */
#include <Calverin/Stack/DHCPOptions.h>

#include <Calverin/Stack/DHCPMessageTypes.h>
#include <Calverin/Stack/Packet.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace Calverin {
namespace Stack {

void DHCPOption::addToPacket(Packet& packet) const {
  // At most `length` bytes of the value are written, and the length byte records what was actually
  // written. The value goes in first because prepend builds backwards, which leaves code, length
  // and value in that order on the wire.
  const std::size_t n = std::min<std::size_t>(length, value.size());
  if (n) packet.push_front(value.data(), n);
  std::uint8_t* head = packet.prepend(2);
  head[0] = code;
  head[1] = static_cast<std::uint8_t>(n);
}

std::string DHCPOption::getHexValue() const {
  std::ostringstream text;
  text << std::hex;
  for (std::uint8_t byte : value) text << static_cast<unsigned>(byte) << ' ';
  return text.str();
}

void DHCPOption::printImpl(std::ostream& out) const {
  out << " ==== " << '\n';
  out << " Code: " << static_cast<unsigned>(code) << '\n';
  out << " Length: " << std::hex << static_cast<unsigned>(length) << '\n';
  out << " Content: ";
  for (std::uint8_t byte : value) out << std::hex << static_cast<unsigned>(byte) << ' ' << std::dec;
  out << '\n';
}

void DHCPOptions::add(DHCPOption option) {
  DHCPOption& slot = mOptions[option.code];
  slot.code = option.code;
  slot.length = option.length;
  slot.value = std::move(option.value);
}

bool DHCPOptions::add(const std::uint8_t* begin, const std::uint8_t* end) {
  const std::uint8_t* p = begin;
  // Parsing stops at End or at the buffer's end and returns true in both cases. A Pad is one byte
  // with no length byte.
  while (p < end && *p != DHCPOptionCode::End) {
    if (*p == DHCPOptionCode::Pad) {
      ++p;
      continue;
    }
    if (end - p < 2) return false;  // a code without its length byte
    const std::uint8_t length = p[1];
    // A length that runs past the buffer rejects the area, and the options parsed before it stay
    // in the table.
    if (end - (p + 2) < length) return false;
    add(DHCPOption(p[0], std::vector<std::uint8_t>(p + 2, p + 2 + length)));
    p += length + 2;
  }
  return true;
}

void DHCPOptions::addToPacket(Packet& packet) const {
  *packet.prepend(1) = DHCPOptionCode::End;
  // Each option prepends itself, so the options appear on the wire in the reverse of the table's
  // iteration order.
  for (const auto& entry : mOptions) entry.second.addToPacket(packet);
}

const DHCPOption* DHCPOptions::find(std::uint8_t code) const {
  const auto it = mOptions.find(code);
  return it == mOptions.end() ? nullptr : &it->second;
}

void DHCPOptions::printImpl(std::ostream& out) const {
  out << "DHCPOPTIONS " << '\n' << "------------" << '\n' << "NumberOfOptions: " << mOptions.size() << '\n';
  for (const auto& entry : mOptions) entry.second.printImpl(out);
}

}  // namespace Stack
}  // namespace Calverin
