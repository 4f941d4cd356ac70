/*
 * Gives PPP protocol ids readable names for logs and error texts, and falls back to a zero-padded
 * hex form for values without a name.
 */
#include <Calverin/Stack/PPP/PPPProtocolId.h>

#include <iomanip>
#include <sstream>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, PPPProtocolId id) {
  switch (id) {
    case PPPProtocolId::IPv4: return os << "IPv4";
    case PPPProtocolId::IPv6: return os << "IPv6";
    case PPPProtocolId::IPCP: return os << "IPCP";
    case PPPProtocolId::IPv6CP: return os << "IPv6CP";
    case PPPProtocolId::CCP: return os << "CCP";
    case PPPProtocolId::LCP: return os << "LCP";
    case PPPProtocolId::PAP: return os << "PAP";
    case PPPProtocolId::CHAP: return os << "CHAP";
  }
  // Formatting goes through a local stream, so hex mode and the fill character never stick to the
  // caller's stream. For example, value 0x7 prints as PPPProtocolId(0x0007).
  std::ostringstream text;
  text << "PPPProtocolId(0x" << std::hex << std::setw(4) << std::setfill('0') << static_cast<unsigned>(id) << ")";
  return os << text.str();
}

}  // namespace Stack
}  // namespace Calverin
