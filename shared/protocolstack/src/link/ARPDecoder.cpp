#include <Calverin/Stack/ARPDecoder.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, ARPErrorCode code) { return os << static_cast<int>(code); }

ARPErrorCode Validate(const ARPDecoder& d) {
  if (d.size() < ARPDecoder::getHeaderLength()) return ARPErrorCode::TooShort;
  // Ethernet and IPv4 lengths only (RFC 826); the hardware and protocol type fields are not checked.
  if (d.getHLEN() != 6) return ARPErrorCode::BadHardwareLength;
  if (d.getPLEN() != 4) return ARPErrorCode::BadProtocolLength;
  if (!d.isRequest() && !d.isResponse()) return ARPErrorCode::BadOperation;
  // A request may come from address 0, an RFC 5227 probe; a reply never does.
  if (d.isResponse() && (d.getSPA() == IPv4Address() || d.getSHA() == MACAddress()))
    return ARPErrorCode::BadSenderAddress;
  return ARPErrorCode::Ok;
}

bool ARPDecoder::validate() const { return Validate(*this) == ARPErrorCode::Ok; }

void ARPDecoder::printImpl(std::ostream& os) const {
  const unsigned oper = read16(6);
  os << std::dec << "Hardware type: " << (getHardwareType() == ARPHeader::HardwareTypeEthernet ? "Ethernet" : "Unknown")
     << std::endl;
  os << "Protocol type: " << (getProtocolType() == ARPHeader::ProtocolTypeIPv4 ? "IP" : "Unknown") << std::endl;
  os << "Hardware size: " << unsigned(getHLEN()) << std::endl;
  os << "Protocol size: " << unsigned(getPLEN()) << std::endl;
  os << "Opcode: " << (oper == 1 ? "Request" : "Response") << " (" << oper << ")" << std::endl;
  os << "Sender MAC address:" << getSHA() << std::endl;
  os << "Sender IP address: " << getSPA() << std::endl;
  os << "Target MAC address:" << getTHA() << std::endl;
  os << "Target IP address: " << getTPA() << std::endl;
}

}  // namespace Stack
}  // namespace Calverin
