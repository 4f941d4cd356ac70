/*
 * Stream operators that print the DHCP enums by name for logs, with a fallback text for values
 * that none of the names match.
 */
#include <Calverin/Stack/DHCPMessageTypes.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& out, DHCPopCode value) {
  switch (value) {
    case DHCPopCode::BOOTREQUEST: return out << "BOOTREQUEST";
    case DHCPopCode::BOOTREPLY: return out << "BOOTREPLY";
  }
  // Reached when the value matches no case, as when an out-of-range number has been cast to the
  // enum.
  return out << "ERROR-- Unknown DHCPopCode";
}

std::ostream& operator<<(std::ostream& out, DHCPhType value) {
  return out << (value == DHCPhType::ETHERNET ? "ETHERNET" : "ERROR-- Unknown DHCPhType");
}

std::ostream& operator<<(std::ostream& out, DHCPhLen value) {
  return out << (value == DHCPhLen::ETHERNET_MAC ? "ETHERNET_MAC (6)" : "ERROR-- Unknown DHCPhLen");
}

std::ostream& operator<<(std::ostream& out, DHCPMessageType value) {
  switch (value) {
    case DHCPMessageType::DISCOVER: return out << "DISCOVER";
    case DHCPMessageType::OFFER: return out << "OFFER";
    case DHCPMessageType::REQUEST: return out << "REQUEST";
    case DHCPMessageType::DECLINE: return out << "DECLINE";
    case DHCPMessageType::ACK: return out << "ACK";
    case DHCPMessageType::NAK: return out << "NAK";
    case DHCPMessageType::RELEASE: return out << "RELEASE";
    case DHCPMessageType::INFORM: return out << "INFORM";
  }
  // Any value that none of the eight cases names prints as UNKNOWN TYPE.
  return out << "UNKNOWN TYPE";
}

}  // namespace Stack
}  // namespace Calverin
