/*
 * Turns IGMP enum values, durations and IGMPv3 multi-value codes into log text, and decodes a
 * multi-value code into its number. Enum printers write the name followed by the raw value as two
 * hexadecimal digits. Values outside the named set print as Unknown.
 */
#include <Calverin/Stack/IGMPTypes.h>

#include <iomanip>

namespace Calverin {
namespace Stack {

namespace {

// " (0x", two hexadecimal digits, ")", with the stream left in decimal.
std::ostream& PrintHexSuffix(std::ostream& os, unsigned value) {
  // The old fill character is restored afterwards, so later output on the stream is not
  // zero-padded.
  const char fill = os.fill('0');
  os << " (0x" << std::hex << std::setw(2) << value << std::dec << ")";
  os.fill(fill);
  return os;
}

const char* TypeName(IGMPv3Type type) {
  switch (type) {
    case IGMPv3Type::MembershipQuery:
      return "MembershipQuery";
    case IGMPv3Type::Version1MembershipReport:
      return "Version1MembershipReport";
    case IGMPv3Type::Version2MembershipReport:
      return "Version2MembershipReport";
    case IGMPv3Type::Version2LeaveGroup:
      return "Version2LeaveGroup";
    case IGMPv3Type::Version3MembershipReport:
      return "Version3MembershipReport";
  }
  // Reached only for a value outside the listed enumerators, which a cast from a raw byte can
  // produce.
  return "Unknown";
}

const char* RecordTypeName(IGMPv3RecordType type) {
  switch (type) {
    case IGMPv3RecordType::MODE_IS_INCLUDE:
      return "MODE_IS_INCLUDE";
    case IGMPv3RecordType::MODE_IS_EXCLUDE:
      return "MODE_IS_EXCLUDE";
    case IGMPv3RecordType::CHANGE_TO_INCLUDE_MODE:
      return "CHANGE_TO_INCLUDE_MODE";
    case IGMPv3RecordType::CHANGE_TO_EXCLUDE_MODE:
      return "CHANGE_TO_EXCLUDE_MODE";
    case IGMPv3RecordType::ALLOW_NEW_SOURCES:
      return "ALLOW_NEW_SOURCES";
    case IGMPv3RecordType::BLOCK_OLD_SOURCES:
      return "BLOCK_OLD_SOURCES";
  }
  return "Unknown";
}

}  // namespace

// Codes below 128 are the value itself. Otherwise bits 4 to 6 hold the exponent and the low four
// bits the mantissa, with an implied fifth mantissa bit. For example, 0x8A has exponent 0 and
// mantissa 10, so (10 | 16) << 3 gives 208. The largest code, 0xFF, gives 31 << 10 = 31744.
unsigned IGMPv3MultiValueCode::decode() const {
  if (code < 128) return code;
  const unsigned exponent = (code >> 4) & 0x07;
  const unsigned mantissa = code & 0x0f;
  return (mantissa | 0x10) << (exponent + 3);
}

std::ostream& operator<<(std::ostream& os, IGMPv3Type type) {
  return PrintHexSuffix(os << TypeName(type), static_cast<unsigned>(type));
}

std::ostream& operator<<(std::ostream& os, IGMPv3RecordType type) {
  return PrintHexSuffix(os << RecordTypeName(type), static_cast<unsigned>(type));
}

std::ostream& operator<<(std::ostream& os, IGMPv3FilterMode mode) {
  switch (mode) {
    case IGMPv3FilterMode::Exclude:
      return os << "exclude";
    case IGMPv3FilterMode::Include:
      return os << "include";
  }
  return PrintHexSuffix(os << "Unknown", static_cast<unsigned>(mode));
}

std::ostream& operator<<(std::ostream& os, IGMPv3MultiValueCode code) {
  // Large codes print their raw fields rather than the decoded value.
  if (code.code < 128) return os << static_cast<unsigned>(code.code);
  return os << "Mantissa: " << (code.code & 0x0f) << ", Exponent: " << ((code.code >> 4) & 0x07);
}

std::ostream& operator<<(std::ostream& os, IGMPVersion version) {
  switch (version) {
    case IGMPVersion::IGMPv1:
      return os << "IGMPv1";
    case IGMPVersion::IGMPv2:
      return os << "IGMPv2";
    case IGMPVersion::IGMPv3:
      return os << "IGMPv3";
  }
  return os << "Unknown (" << static_cast<unsigned>(version) << ")";
}

std::ostream& operator<<(std::ostream& os, Deciseconds duration) {
  return os << duration.count() << " [deciseconds]";
}

}  // namespace Stack
}  // namespace Calverin
