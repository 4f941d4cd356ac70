/*
 * Builds ARP headers for Ethernet and IPv4 (hardware length 6, protocol length 4) and prints them.
 * Every builder goes through MakeARP, which stores the 16-bit fields in network byte order and
 * copies the four addresses. Requests leave the target MAC all zero, and the gratuitous forms name
 * the sender's own address as the target.
 */
#include <Calverin/Stack/ARPHeader.h>

namespace Calverin {
namespace Stack {

namespace {

ARPHeader MakeARP(ARPOperation operation, const MACAddress& sha, const IPv4Address& spa, const MACAddress& tha,
                  const IPv4Address& tpa) {
  ARPHeader h;
  h.htype = htons(ARPHeader::HardwareTypeEthernet);
  h.ptype = htons(ARPHeader::ProtocolTypeIPv4);
  h.hlen = 6;
  h.plen = 4;
  h.oper = htons(static_cast<std::uint16_t>(operation));
  h.sha = sha.bytes();
  h.spa = spa.bytes();
  h.tha = tha.bytes();
  h.tpa = tpa.bytes();
  return h;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, ARPOperation operation) {
  switch (operation) {
    case ARPOperation::ARPRequest: return os << "ARPRequest";
    case ARPOperation::ARPResponse: return os << "ARPResponse";
  }
  // Values outside the two named operations leave the switch and print numerically, for example
  // ARPOperation(3).
  return os << "ARPOperation(" << std::dec << static_cast<std::uint16_t>(operation) << ")";
}

std::ostream& operator<<(std::ostream& os, const ARPHeader& h) {
  // The multi-byte fields are converted back from network order for display.
  return os << std::dec << "HTYPE: " << ntohs(h.htype) << "\nPTYPE: " << ntohs(h.ptype)
            << "\nHLEN: " << unsigned(h.hlen) << "\nPLEN: " << unsigned(h.plen) << "\nOPER: " << h.getOperation()
            << "\nSHA: " << MACAddress(h.sha) << "\nSPA: " << IPv4Address(h.spa) << "\nTHA: " << MACAddress(h.tha)
            << "\nTPA: " << IPv4Address(h.tpa);
}

ARPHeader MakeARPRequest(const MACAddress& mac, const IPv4Address& ip, const IPv4Address& target) {
  // A request does not yet know the target MAC, so it is left all zero.
  return MakeARP(ARPOperation::ARPRequest, mac, ip, MACAddress(), target);
}

ARPHeader MakeARPReply(const MACAddress& mac, const IPv4Address& ip, const MACAddress& targetMAC,
                       const IPv4Address& targetIP) {
  return MakeARP(ARPOperation::ARPResponse, mac, ip, targetMAC, targetIP);
}

ARPHeader MakeGratuitousARPRequest(const MACAddress& mac, const IPv4Address& ip) {
  // Sender and target address are both our own, which announces our own mapping.
  return MakeARP(ARPOperation::ARPRequest, mac, ip, MACAddress(), ip);
}

ARPHeader MakeGratuitousARPReply(const MACAddress& mac, const IPv4Address& ip) {
  // Target MAC and IP repeat the sender's own.
  return MakeARP(ARPOperation::ARPResponse, mac, ip, mac, ip);
}

}  // namespace Stack
}  // namespace Calverin
