/*
 * Decodes the MLDv2 exponential code fields and prints MLD enums and codes, printing the raw value
 * for any value that has no name.
 */
#include <Calverin/Stack/MLDTypes.h>

#include <iomanip>

namespace Calverin {
namespace Stack {

namespace {

// Prints at least two hex digits, restores the fill character and leaves the stream in decimal.
std::ostream& PrintHex2(std::ostream& os, unsigned value) {
  const char fill = os.fill('0');
  os << std::hex << std::setw(2) << value << std::dec;
  os.fill(fill);
  return os;
}

const char* RecordTypeName(MLDv2RecordType type) {
  switch (type) {
    case MLDv2RecordType::MODE_IS_INCLUDE:
      return "MODE_IS_INCLUDE";
    case MLDv2RecordType::MODE_IS_EXCLUDE:
      return "MODE_IS_EXCLUDE";
    case MLDv2RecordType::CHANGE_TO_INCLUDE_MODE:
      return "CHANGE_TO_INCLUDE_MODE";
    case MLDv2RecordType::CHANGE_TO_EXCLUDE_MODE:
      return "CHANGE_TO_EXCLUDE_MODE";
    case MLDv2RecordType::ALLOW_NEW_SOURCES:
      return "ALLOW_NEW_SOURCES";
    case MLDv2RecordType::BLOCK_OLD_SOURCES:
      return "BLOCK_OLD_SOURCES";
  }
  return "Unknown";
}

}  // namespace

// Values below 128 stand as they are; above that, the low four bits are the mantissa and the next
// three the exponent. For example, 0x80 gives 16 << 3 = 128, and 0xff gives 31 << 10 = 31744.
unsigned MLDv2Multi8ValueCode::decode() const {
  if (code < 128) return code;
  return ((code & 0x0fu) | 0x10u) << (((code >> 4) & 0x07u) + 3);
}

// The 16-bit form works the same way with a twelve-bit mantissa, so 0x8000 gives 4096 << 3 =
// 32768.
unsigned MLDv2Multi16ValueCode::decode() const {
  if (code < 32768) return code;
  return ((code & 0x0fffu) | 0x1000u) << (((code >> 12) & 0x07u) + 3);
}

std::ostream& operator<<(std::ostream& os, MLDVersion version) {
  switch (version) {
    case MLDVersion::MLDv1:
      return os << "MLDv1";
    case MLDVersion::MLDv2:
      return os << "MLDv2";
  }
  return os << "Unknown (" << static_cast<unsigned>(version) << ")";
}

std::ostream& operator<<(std::ostream& os, MLDv2FilterMode mode) {
  switch (mode) {
    case MLDv2FilterMode::Exclude:
      return os << "exclude";
    case MLDv2FilterMode::Include:
      return os << "include";
  }
  os << "Unknown (0x";
  return PrintHex2(os, static_cast<unsigned>(mode)) << ")";
}

std::ostream& operator<<(std::ostream& os, MLDv2RecordType type) {
  os << RecordTypeName(type) << " (0x";
  return PrintHex2(os, static_cast<unsigned>(type)) << ")";
}

// Codes from 128 upward print their mantissa and exponent fields instead of the decoded value.
std::ostream& operator<<(std::ostream& os, MLDv2Multi8ValueCode code) {
  if (code.code < 128) return os << static_cast<unsigned>(code.code);
  return os << "Mantissa: " << (code.code & 0x0f) << ", Exponent: " << ((code.code >> 4) & 0x07);
}

std::ostream& operator<<(std::ostream& os, MLDv2Multi16ValueCode code) {
  if (code.code < 32768) return os << code.code;
  return os << "Mantissa: " << (code.code & 0x0fff) << ", Exponent: " << ((code.code >> 12) & 0x07);
}

}  // namespace Stack
}  // namespace Calverin
