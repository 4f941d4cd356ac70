/*
 * Names validation results for printing, checks a received IPv4 header, and prints every header
 * field. validate stops at the first failing check: minimum length, version, total length, header
 * length, then checksum. Each later check relies on the earlier ones, so the checksum loop reads
 * only bytes already known to lie inside the buffer. The printer shows the checksum both as stored
 * and byte-swapped, and restores the stream's fill and base afterwards.
 */
#include <Calverin/Stack/IPv4Decoder.h>

#include <iomanip>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, IPv4ValidationResult result) {
  switch (result) {
    case IPv4ValidationResult::Ok: return os << "Ok";
    case IPv4ValidationResult::BadVersion: return os << "BadVersion";
    case IPv4ValidationResult::BadChecksum: return os << "BadChecksum";
    case IPv4ValidationResult::BadHeaderLength: return os << "BadHeaderLength";
    case IPv4ValidationResult::BadLength: return os << "BadLength";
  }
  // A value outside the named results prints as its integer.
  return os << static_cast<int>(result);
}

IPv4ValidationResult IPv4Decoder::validate() const {
  // Twenty bytes is the smallest IPv4 header, so the version and length fields read below are
  // inside the buffer.
  if (mLength < 20) return IPv4ValidationResult::BadHeaderLength;
  if (getVersion() != 4) return IPv4ValidationResult::BadVersion;
  const unsigned total = getTotalLength();
  // Bytes past the total length (link padding) are ignored; fewer mean a truncated datagram.
  if (mLength < total) return IPv4ValidationResult::BadLength;
  // The header must end within the datagram before its options are summed.
  const unsigned h = getHeaderLength();
  // Since h ≤ total ≤ mLength, summing h bytes stays within the received data.
  if (h < 20 || h > total) return IPv4ValidationResult::BadHeaderLength;
  // RFC 791 §3.1: the ones' complement sum over the header, options included, is all ones when
  // the checksum is right.
  std::uint32_t sum = 0;
  // Each 16-bit word is added, and carries are folded back below: a sum of 0x2fffd becomes 0xfffd
  // + 2 = 0xffff, which passes.
  for (unsigned i = 0; i < h; i += 2) sum += read16(i);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return sum == 0xffff ? IPv4ValidationResult::Ok : IPv4ValidationResult::BadChecksum;
}

void IPv4Decoder::printImpl(std::ostream& os) const {
  os << "Version: " << unsigned(getVersion()) << std::endl;
  os << "Header length: " << getHeaderLength() << std::endl;
  os << "Type of service: " << unsigned(getTypeOfService()) << std::endl;
  os << "Total Length: " << getTotalLength() << std::endl;
  os << "Identification: " << getIdentification() << std::endl;
  // The int casts print the flags as 0 or 1 rather than as characters.
  os << "Reserved fragment flag: " << int(getReservedFlag()) << std::endl;
  os << "Don't fragment flag: " << int(getDontFragmentFlag()) << std::endl;
  os << "More fragments flag:" << int(getMoreFragmentsFlag()) << std::endl;
  os << "Fragment offset: " << getFragmentOffset() << std::endl;
  os << "Time to live: " << unsigned(getTimeToLive()) << std::endl;
  os << "Protocol: " << getProtocol() << std::endl;
  const std::uint16_t he = getChecksum();
  // Swaps the two bytes: 0x1234 becomes 0x3412.
  const std::uint16_t ne = std::uint16_t(he >> 8 | he << 8);
  // The fill is saved here and restored after the hex output. std::dec on the next line puts the
  // base back.
  const char fill = os.fill('0');
  os << "Header checksum (HE): " << std::hex << std::setw(4) << he << std::endl;
  os << "Header checksum (NE): " << std::setw(4) << ne << std::dec << std::endl;
  os.fill(fill);
  os << "Source: " << getSource() << std::endl;
  os << "Destination: " << getDestination() << std::endl;
}

}  // namespace Stack
}  // namespace Calverin
