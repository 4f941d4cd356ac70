/*
 * Reads a received DHCP message in place. The fixed header is read through accessors, and the
 * options are parsed once, at construction, into a shared DHCPOptions table that the getters and
 * leases look up by code. Validate decides whether a message is a usable BOOTREPLY.
 */
#include <Calverin/Stack/DHCPDecoder.h>

namespace Calverin {
namespace Stack {

DHCPDecoder::DHCPDecoder(const std::uint8_t* data, std::size_t size, TimePoint receiveTime)
    : mData(data), mSize(size), mReceiveTime(receiveTime) {
  auto options = std::make_shared<DHCPOptions>();
  // Options are parsed only when bytes follow the header; a shorter message keeps an empty table.
  if (mSize > HeaderLength) mOptionsComplete = options->add(mData + HeaderLength, mData + mSize);
  mOptions = std::move(options);
}

DHCPDecoder::DHCPDecoder(const ReceivedData& received)
    : DHCPDecoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                  GetReceivedBytes(received).receiveTime) {}

std::uint8_t DHCPDecoder::getMessageType() const {
  const DHCPOption* option = mOptions->find(DHCPOptionCode::MessageType);
  // A missing or empty MessageType option yields 0.
  return option && !option->value.empty() ? option->value[0] : 0;
}

std::uint32_t DHCPDecoder::getLeaseTime() const {
  const DHCPOption* option = mOptions->find(DHCPOptionCode::LeaseTime);
  if (!option || option->value.size() < 4) return 0;
  const auto& v = option->value;
  // The value is big-endian: bytes 00 00 0E 10 give 3600. A missing option, or one under 4 bytes,
  // gives 0; bytes past the fourth are ignored.
  return std::uint32_t(v[0]) << 24 | std::uint32_t(v[1]) << 16 | std::uint32_t(v[2]) << 8 | v[3];
}

IPv4Address DHCPDecoder::addressOption(std::uint8_t code) const {
  const DHCPOption* option = mOptions->find(code);
  // Only a value of exactly four bytes counts; any other length returns the default IPv4Address.
  if (!option || option->value.size() != 4) return IPv4Address();
  const auto& v = option->value;
  return IPv4Address(v[0], v[1], v[2], v[3]);
}

IPv4Address DHCPDecoder::getDHCPServer() const { return addressOption(DHCPOptionCode::ServerIdentifier); }
IPv4Address DHCPDecoder::getRouter() const { return addressOption(DHCPOptionCode::Router); }
IPv4Address DHCPDecoder::getSubnetMask() const { return addressOption(DHCPOptionCode::SubnetMask); }

void DHCPDecoder::printImpl(std::ostream& out) const {
  // Below the header length the fixed fields are not read, so a truncated message prints only its
  // size.
  if (mSize < HeaderLength) {
    out << "Truncated DHCP message of " << mSize << " bytes" << '\n';
    return;
  }
  out << "Hardware type: Ethernet" << '\n';
  out << "Hops: " << static_cast<unsigned>(getHops()) << '\n';
  out << "Transaction ID: " << getXid() << '\n';
  out << "Seconds elapsed: " << getSecs() << '\n';
  out << "Bootp flags:" << getFlags() << '\n';
  out << "Client IP address: " << getCiAddr() << '\n';
  out << "Your (client) IP address:" << getYiAddr() << '\n';
  out << "Next server IP address:" << getSiAddr() << '\n';
  out << "Relay agent IP address:" << getGiAddr() << '\n';
  out << "LeaseTime" << getLeaseTime() << '\n';
  mOptions->printImpl(out);
}

DHCPValidationResult Validate(const DHCPDecoder& decoder) {
  if (decoder.size() < DHCPDecoder::HeaderLength) return DHCPValidationResult::TooShort;
  if (decoder.getOp() != static_cast<std::uint8_t>(DHCPopCode::BOOTREPLY)) return DHCPValidationResult::NotBootReply;
  const DHCPOption* type = decoder.getOptions()->find(DHCPOptionCode::MessageType);
  // The checks run in order and the first that fails names the result. A MessageType option found
  // before the parse stopped still reports OptionPastEnd.
  if (!decoder.optionsComplete()) return DHCPValidationResult::OptionPastEnd;
  if (!type) return DHCPValidationResult::NoMessageType;
  if (type->value.empty()) return DHCPValidationResult::EmptyMessageType;
  return DHCPValidationResult::Ok;
}

}  // namespace Stack
}  // namespace Calverin
