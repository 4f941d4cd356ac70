#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The version of the multicast-listener protocol a listener session speaks.
enum class MLDVersion : std::uint8_t { MLDv1 = 1, MLDv2 = 2 };

// What an MLDv2 listener's source list means: exclude 0 (every source but those), include 1.
enum class MLDv2FilterMode : std::uint8_t { Exclude = 0, Include = 1 };

// The multicast address record types of MLDv2 reports (RFC 3810 section 5.2.12).
enum class MLDv2RecordType : std::uint8_t {
  MODE_IS_INCLUDE = 1,
  MODE_IS_EXCLUDE = 2,
  CHANGE_TO_INCLUDE_MODE = 3,
  CHANGE_TO_EXCLUDE_MODE = 4,
  ALLOW_NEW_SOURCES = 5,
  BLOCK_OLD_SOURCES = 6,
};

// Why a received MLD message was refused; 0 means valid (4 is not used).
enum class MLDValidationResult : std::uint16_t {
  Ok = 0,
  BadChecksum = 1,
  BadLength = 2,
  UnknownType = 3,
  WrongType = 5,
  GeneralQueryWithSources = 6,
};

// QQIC: a query interval in seconds (RFC 3810 section 5.1.9).
struct MLDv2Multi8ValueCode {
  std::uint8_t code = 0;
  // Below 128 the code itself, else (mantissa | 0x10) << (exponent + 3).
  unsigned decode() const;
};

// The Maximum Response Code in milliseconds (RFC 3810 section 5.1.3), host order.
struct MLDv2Multi16ValueCode {
  std::uint16_t code = 0;
  // Below 32768 the code itself, else (mantissa | 0x1000) << (exponent + 3).
  unsigned decode() const;
};

// "MLDv1", "MLDv2", else "Unknown (<n>)".
std::ostream& operator<<(std::ostream& os, MLDVersion version);
// "exclude", "include", else "Unknown (0x<hh>)".
std::ostream& operator<<(std::ostream& os, MLDv2FilterMode mode);
// The name (or "Unknown"), then " (0x<hh>)".
std::ostream& operator<<(std::ostream& os, MLDv2RecordType type);
// A direct code as its number, else "Mantissa: <m>, Exponent: <e>".
std::ostream& operator<<(std::ostream& os, MLDv2Multi8ValueCode code);
std::ostream& operator<<(std::ostream& os, MLDv2Multi16ValueCode code);

}  // namespace Stack
}  // namespace Calverin
