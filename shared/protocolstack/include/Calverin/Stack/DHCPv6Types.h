/*
 * Gives the numeric values of DHCPv6 message types, option codes, status codes and DUID types,
 * declares a stream printer for each of these enums, and fixes the two UDP ports. The enums'
 * underlying widths match their wire fields: one byte for the message type, two bytes for option
 * and status codes.
 */
#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The field values of DHCPv6 messages (RFC 3315) with the texts their printers write.
enum class DHCPv6MessageType : std::uint8_t {
  SOLICIT = 1,
  ADVERTISE = 2,
  REQUEST = 3,
  CONFIRM = 4,
  RENEW = 5,
  REBIND = 6,
  REPLY = 7,
  RELEASE = 8,
  DECLINE = 9,
  RECONFIGURE = 10,
  INFORMATION_REQUEST = 11,
  RELAY_FORWARD = 12,
  RELAY_REPLY = 13,
};

enum class DHCPv6OptionCodes : std::uint16_t {
  OPTION_UNKNOWN = 0,
  OPTION_CLIENTID = 1,
  OPTION_SERVERID = 2,
  OPTION_IA_NA = 3,
  OPTION_IA_TA = 4,
  OPTION_IAADDR = 5,
  OPTION_ORO = 6,
  OPTION_PREFERENCE = 7,
  OPTION_ELAPSED_TIME = 8,
  OPTION_RELAY_MSG = 9,
  // Code 10 has no enumerator, so casting 10 to this enum yields a value that matches none of
  // those listed.
  OPTION_AUTH = 11,
  OPTION_UNICAST = 12,
  OPTION_STATUS_CODE = 13,
  OPTION_RAPID_COMMIT = 14,
  OPTION_USER_CLASS = 15,
  OPTION_VENDOR_CLASS = 16,
  OPTION_VENDOR_OPTS = 17,
  OPTION_INTERFACE_ID = 18,
  OPTION_RECONF_MSG = 19,
  OPTION_RECONF_ACCEPT = 20,
};

enum class DHCPv6StatusCode : std::uint16_t {
  SUCCESS = 0,
  UNSPEC_FAIL = 1,
  NO_ADDRS_AVAIL = 2,
  NO_BINDING = 3,
  NOT_ON_LINK = 4,
  USE_MULTICAST = 5,
};

enum class DUIDTYPE : std::uint16_t { DUID_LLT = 1, DUID_EN = 2, DUID_LL = 3 };

std::ostream& operator<<(std::ostream& out, DHCPv6MessageType value);
std::ostream& operator<<(std::ostream& out, DHCPv6OptionCodes value);
std::ostream& operator<<(std::ostream& out, DHCPv6StatusCode value);
std::ostream& operator<<(std::ostream& out, DUIDTYPE value);

// UDP ports of the client and of servers and relay agents.
constexpr std::uint16_t DHCPv6ClientPort = 546;
// A client sends to the server port and listens on the client port.
constexpr std::uint16_t DHCPv6ServerPort = 547;

}  // namespace Stack
}  // namespace Calverin
