/*
 * Parses MAC addresses in three layouts: six byte groups, three 16-bit groups, or one run of hex
 * digits. It prints them as six colon-separated lowercase hex pairs. The number of groups read on
 * a first pass picks the layout, and mBytes is written only on success.
 */
#include <Calverin/MACAddress.h>

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace Calverin {

bool MACAddress::assign(std::string text) {
  unsigned int n[6] = {0, 0, 0, 0, 0, 0};
  // The separators may be '-', '.' or ':'. "00:11:22:33:44:55" converts 6 numbers,
  // "0011.2233.4455" converts 3, and "001122334455" converts 1, because one %x reads the whole
  // run.
  const int converted = std::sscanf(text.c_str(), "%x%*[-.:]%x%*[-.:]%x%*[-.:]%x%*[-.:]%x%*[-.:]%x", &n[0],
                                    &n[1], &n[2], &n[3], &n[4], &n[5]);
  Bytes bytes{};
  switch (converted) {
    case 6:
      // Masking keeps only the low byte of a group wider than two digits.
      for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(n[i] & 0xff);
      break;
    case 3:  // Cisco style: three 16-bit groups
      for (int i = 0; i < 3; ++i) {
        // Each group is split high byte first: 0x0011 gives bytes 0x00 and 0x11.
        bytes[2 * i] = static_cast<std::uint8_t>((n[i] >> 8) & 0xff);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(n[i] & 0xff);
      }
      break;
    case 1:  // one run of digits (or pairs split by blanks): read two digits at a time
      // The text is read again from the start, two digits at a time. "001122334455" gives 00, 11,
      // 22, 33, 44, 55.
      if (std::sscanf(text.c_str(), "%2x%2x%2x%2x%2x%2x", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6)
        return false;
      for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(n[i]);
      break;
    default:
      // Two, four or five groups, or none, are refused, and the address keeps its earlier value.
      return false;
  }
  mBytes = bytes;
  return true;
}

MACAddress MACAddress::FromString(const std::string& text) {
  MACAddress address;
  if (!address.assign(text)) throw ParseError(text);
  return address;
}

std::string MACAddress::toString() const {
  std::ostringstream os;
  os << *this;
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const MACAddress& address) {
  const auto& b = address.bytes();
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i != 0) os << ':';
    // The fill and width pad each byte to two digits, so 0x0a prints as "0a".
    os << std::hex << std::setw(2) << std::setfill('0') << unsigned(b[i]);
  }
  os << std::dec;
  return os;
}

}  // namespace Calverin
