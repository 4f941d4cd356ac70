#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The values of IGMP messages (RFC 1112, RFC 2236, RFC 3376), one byte each on the wire.
enum class IGMPv3Type : std::uint8_t {
  MembershipQuery = 0x11,
  Version1MembershipReport = 0x12,
  Version2MembershipReport = 0x16,
  Version2LeaveGroup = 0x17,
  Version3MembershipReport = 0x22,
};

enum class IGMPv3RecordType : std::uint8_t {
  MODE_IS_INCLUDE = 1,
  MODE_IS_EXCLUDE = 2,
  CHANGE_TO_INCLUDE_MODE = 3,
  CHANGE_TO_EXCLUDE_MODE = 4,
  ALLOW_NEW_SOURCES = 5,
  BLOCK_OLD_SOURCES = 6,
};

// Exclude is 0: a membership starts in Include with no sources, which is not being a member.
enum class IGMPv3FilterMode : std::uint8_t { Exclude = 0, Include = 1 };

enum class IGMPVersion : std::uint8_t { IGMPv1 = 1, IGMPv2 = 2, IGMPv3 = 3 };

// A Max Resp Code or QQIC in the floating-point encoding of RFC 3376 section 4.1.1.
struct IGMPv3MultiValueCode {
  std::uint8_t code = 0;
  // Below 128 the code itself, else (mantissa | 0x10) << (exponent + 3).
  unsigned decode() const;
};

// Why a received message was refused; 0 means valid.
enum class IGMPValidationResult : std::uint16_t {
  Ok = 0,
  BadChecksum = 1,
  BadLength = 2,
  UnknownType = 3,
  WrongType = 4,  // a known type that the decoder does not read
  GeneralQueryWithSources = 5,
};

// Times of the protocol, in tenths of a second as the messages carry them.
using Deciseconds = std::chrono::duration<std::int64_t, std::deci>;

std::ostream& operator<<(std::ostream& os, IGMPv3Type type);
std::ostream& operator<<(std::ostream& os, IGMPv3RecordType type);
std::ostream& operator<<(std::ostream& os, IGMPv3FilterMode mode);
std::ostream& operator<<(std::ostream& os, IGMPv3MultiValueCode code);
std::ostream& operator<<(std::ostream& os, IGMPVersion version);
std::ostream& operator<<(std::ostream& os, Deciseconds duration);

}  // namespace Stack
}  // namespace Calverin
