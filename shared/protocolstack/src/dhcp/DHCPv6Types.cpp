/*
 * Prints DHCPv6 enum values as text. Message types, option codes and status codes index a name
 * table by their numeric value, and out-of-range values get a fallback text. DUID types are
 * printed through a switch.
 */
#include <Calverin/Stack/DHCPv6Types.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& out, DHCPv6MessageType value) {
  static const char* const names[] = {"ERROR - UNKNOWN OPTIONCODE", "SOLICIT", "ADVERTISE", "REQUEST", "CONFIRM",
                                      "RENEW", "REBIND", "REPLY", "RELEASE", "DECLINE", "RECONFIGURE",
                                      "INFORMATION_REQUEST", "RELAY_FORWARD", "RELAY_REPLY"};
  // The table has 14 entries, so value 14 or above prints the index-0 text.
  const auto index = static_cast<std::uint8_t>(value);
  return out << (index < sizeof(names) / sizeof(names[0]) ? names[index] : names[0]);
}

std::ostream& operator<<(std::ostream& out, DHCPv6OptionCodes value) {
  // Code 10 has no name of its own: it prints like every code above 20.
  static const char* const names[] = {
      "OPTION_UNKNOWN",     "OPTION_CLIENTID",     "OPTION_SERVERID",    "OPTION_IA_NA",         "OPTION_IA_TA",
      "OPTION_IAADDR",      "OPTION_ORO",          "OPTION_PREFERENCE",  "OPTION_ELAPSED_TIME",  "OPTION_RELAY_MSG",
      "OPTION UNKNOWN",     "OPTION_AUTH",         "OPTION_UNICAST",     "OPTION_STATUS_CODE",   "OPTION_RAPID_COMMIT",
      "OPTION_USER_CLASS",  "OPTION_VENDOR_CLASS", "OPTION_VENDOR_OPTS", "OPTION_INTERFACE_ID",  "OPTION_RECONF_MSG",
      "OPTION_RECONF_ACCEPT"};
  const auto index = static_cast<std::uint16_t>(value);
  // The table has 21 entries, so codes 21 and up print the fallback.
  return out << (index < sizeof(names) / sizeof(names[0]) ? names[index] : "OPTION UNKNOWN");
}

std::ostream& operator<<(std::ostream& out, DHCPv6StatusCode value) {
  static const char* const names[] = {"SUCCESS", "UNSPEC_FAIL", "NO_ADDRS_AVAIL", "NO_BINDING", "NOT_ON_LINK",
                                      "USE_MULTICAST"};
  const auto index = static_cast<std::uint16_t>(value);
  // The table has 6 entries, so status 6 and above prints the error text.
  return out << (index < sizeof(names) / sizeof(names[0]) ? names[index] : "ERROR -  UNKNOWN STATUS");
}

std::ostream& operator<<(std::ostream& out, DUIDTYPE value) {
  // Only three DUID types are named; any other value reaches the final line.
  switch (value) {
    case DUIDTYPE::DUID_LLT: return out << "DUID_LLT";
    case DUIDTYPE::DUID_EN: return out << "DUID_EN";
    case DUIDTYPE::DUID_LL: return out << "DUID_LL";
  }
  return out << "UNKNOWN DUID TYPE";
}

}  // namespace Stack
}  // namespace Calverin
