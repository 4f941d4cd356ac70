/*
 * Checks a received ICMPv4 message in order (length, then type, then checksum) and prints its
 * header fields. Each check runs only after the earlier ones pass, so the checksum never reads
 * past a too-short buffer.
 */
#include <Calverin/Stack/ICMPv4Decoder.h>

#include <Calverin/Stack/ICMPChecksum.h>

namespace Calverin {
namespace Stack {

// Out-of-class definitions of the constexpr statics, needed when they are odr-used before C++17.
constexpr std::size_t ICMPv4Decoder::HeaderLength;
constexpr std::uint8_t ICMPv4Decoder::HighestKnownType;

ICMPv4ValidationResult ICMPv4Decoder::validate() const {
  if (mSize < HeaderLength) return ICMPv4ValidationResult::TooShort;
  if (mData[0] > HighestKnownType) return ICMPv4ValidationResult::BadType;
  // A message summed together with a correct checksum gives all ones. Any other sum means
  // corrupted bytes.
  if (CheckSum16(mData, mSize) != 0xffff) return ICMPv4ValidationResult::BadChecksum;
  return ICMPv4ValidationResult::Ok;
}

void ICMPv4Decoder::printImpl(std::ostream& os) const {
  os << "Type: " << getType() << std::endl;
  // The cast makes the 8-bit code print as a number rather than as a character.
  os << "Code: " << unsigned(getCode()) << std::endl;
  os << "Checksum: " << getChecksum() << std::endl;
  os << "Identifier: " << getIdentifier() << std::endl;
  os << "SequenceNumber: " << getSequenceNumber() << std::endl;
}

}  // namespace Stack
}  // namespace Calverin
