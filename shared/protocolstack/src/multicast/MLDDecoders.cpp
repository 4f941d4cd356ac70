/*
 * Reads MLD messages in place from an ICMPv6 payload. Each decoder keeps a pointer to the bytes
 * plus an IPv6 pseudo-header built from the packet's source, destination and payload length, and
 * accessors read fields at fixed offsets. The checksum check chains the pseudo-header sum into the
 * message sum. Each Validate overload tests checksum, then length, then type, and the per-variant
 * size rules decide whether a message counts as legacy, version 1 query, MLDv2 query or report.
 * The printImpl methods print a shared type and checksum head and then their own fields.
 */
#include <Calverin/Stack/MLDDecoders.h>

#include <Calverin/Stack/Duration.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/ICMPv6Type.h>
#include <Calverin/Stack/IPv6Decoder.h>

#include <cstring>
#include <iomanip>

namespace Calverin {
namespace Stack {

namespace {

using R = MLDValidationResult;

// The four ICMPv6 MLD types: query 130, version 1 report 131, done 132 and version 2 report 143.
bool IsMLDType(std::uint8_t type) { return type == 130 || type == 131 || type == 132 || type == 143; }

void PrintHead(std::ostream& os, const MLDMessageDecoder& d) {
  os << "Type: " << static_cast<ICMPv6Type>(d.getRawType()) << "\n";
  // Saves the fill character so the zero padding for the four-digit hex checksum doesn't leak into
  // later output; setw applies to one field only, and std::dec restores the base.
  const char fill = os.fill('0');
  os << "Checksum: 0x" << std::hex << std::setw(4) << d.getChecksum() << std::dec << "\n";
  os.fill(fill);
}

ReceivedBytes PayloadOf(const IPv6Decoder& packet) {
  // A packet that is not ICMPv6 is fatal before its payload is read.
  CALVERIN_STACK_FATAL_CHECK(packet.isICMPv6());
  return GetPayload(packet);
}

}  // namespace

// PayloadOf runs twice, once for the pointer and once for the length, and both go to the raw-bytes
// constructor.
MLDMessageDecoder::MLDMessageDecoder(const IPv6Decoder& packet)
    : MLDMessageDecoder(PayloadOf(packet).data, PayloadOf(packet).length, packet.getSource(), packet.getDestination(),
                        packet.getReceiveTime()) {}

// Only the pointer is kept, so the bytes must outlive the decoder; the pseudo-header uses the
// payload size as the upper-layer length.
MLDMessageDecoder::MLDMessageDecoder(const std::uint8_t* data, std::size_t size, const IPv6Address& source,
                                     const IPv6Address& destination, TimePoint receiveTime)
    : mData(data),
      mSize(size),
      mReceiveTime(receiveTime),
      mPseudoHeader(MakeIPv6PseudoHeader(source, destination, static_cast<std::uint32_t>(size), IPv6NextHeader::ICMPv6)) {}

// The pseudo-header sum seeds the message sum, and a valid message, stored checksum included,
// totals 0xffff.
bool MLDMessageDecoder::hasValidChecksum() const {
  return CheckSum16(mData, mSize, CheckSum16(mPseudoHeader.data(), mPseudoHeader.size())) == 0xffff;
}

// Copies 16 bytes from offset at, so callers must keep at + 16 within the message size.
IPv6Address MLDMessageDecoder::readAddress(std::size_t at) const {
  IPv6Address::Bytes bytes;
  std::memcpy(bytes.data(), mData + at, bytes.size());
  return IPv6Address(bytes);
}

IPv6Address MLDMessageDecoder::pseudoAddress(std::size_t at) const {
  IPv6Address::Bytes bytes;
  std::memcpy(bytes.data(), mPseudoHeader.data() + at, bytes.size());
  return IPv6Address(bytes);
}

IPv6Address MLDMessageDecoder::getMulticastAddress() const {
  // A version 2 report holds records from offset 8 on, so asking it for an address is fatal.
  CALVERIN_STACK_FATAL_CHECK(!this->isVersion2MulticastListenerReport());
  return readAddress(8);
}

bool MLDMessageDecoder::isGeneralQuery() const {
  CALVERIN_STACK_FATAL_CHECK(this->isMulticastListenerQuery());
  // A general query's address field equals a default-constructed IPv6Address.
  return getMulticastAddress() == IPv6Address();
}

bool MLDMessageDecoder::isVersion1MulticastListenerQuery() const {
  CALVERIN_STACK_FATAL_CHECK(this->isMulticastListenerQuery());
  // 24 bytes is 4 of ICMPv6 header, 2 of delay, 2 reserved and 16 of address; any other size is
  // not a version 1 query.
  return size() == 24;
}

std::set<IPv6Address> MLDv2ListenerQueryDecoder::getSourceAddresses() const {
  // Sources start at HeaderLength and take 16 bytes each. The std::set orders them and drops
  // duplicates, so two identical entries yield one address.
  CALVERIN_STACK_FATAL_CHECK(this->size() >= this->getHeaderLength() + (this->getNumberOfSources() * 16u));
  std::set<IPv6Address> sources;
  for (std::size_t i = 0; i < getNumberOfSources(); ++i) sources.insert(readAddress(HeaderLength + 16 * i));
  return sources;
}

MLDValidationResult Validate(const MLDv2LegacyDecoder& d) {
  // The checksum is tested first, so a corrupted message reports BadChecksum even when its length
  // is also wrong.
  if (!d.hasValidChecksum()) return R::BadChecksum;
  // Legacy printing reads the address at offset 8, which needs 24 bytes.
  if (d.size() < 24) return R::BadLength;
  if (!IsMLDType(d.getRawType())) return R::UnknownType;
  return R::Ok;
}

MLDValidationResult Validate(const MLDInteropListenerQueryDecoder& d) {
  if (!d.hasValidChecksum()) return R::BadChecksum;
  if (d.size() != 24) return R::BadLength;
  if (!IsMLDType(d.getRawType())) return R::UnknownType;
  if (d.getRawType() != 130) return R::WrongType;
  return R::Ok;
}

MLDValidationResult Validate(const MLDv2ListenerQueryDecoder& d) {
  if (!d.hasValidChecksum()) return R::BadChecksum;
  if (d.size() < MLDv2ListenerQueryDecoder::HeaderLength) return R::BadLength;
  // The previous check keeps this subtraction from wrapping; for example, 2 sources need 32 bytes
  // after the header.
  if (d.size() - MLDv2ListenerQueryDecoder::HeaderLength < 16u * d.getNumberOfSources()) return R::BadLength;
  if (!IsMLDType(d.getRawType())) return R::UnknownType;
  if (d.getRawType() != 130) return R::WrongType;
  // A general query must list no sources.
  if (d.isGeneralQuery() && d.getNumberOfSources() != 0) return R::GeneralQueryWithSources;
  return R::Ok;
}

MLDValidationResult Validate(const MLDv2ReportDecoder& d) {
  if (!d.hasValidChecksum()) return R::BadChecksum;
  if (d.size() < 8) return R::BadLength;
  // Each record is at least 20 bytes (4 of header plus 16 of address), so 3 records need 60 bytes
  // after the 8-byte header.
  if (d.size() - 8 < 20u * d.getNumberOfMulticastAddressRecords()) return R::BadLength;
  if (!IsMLDType(d.getRawType())) return R::UnknownType;
  if (d.getRawType() != 143) return R::WrongType;
  return R::Ok;
}

MLDValidationResult Validate(const MLDv2InteropDecoder& d) {
  if (!d.hasValidChecksum()) return R::BadChecksum;
  if (d.size() < 24) return R::BadLength;
  const std::uint8_t type = d.getRawType();
  if (!IsMLDType(type)) return R::UnknownType;
  // Reports and done messages pass at any size of 24 or more.
  if (type == 131 || type == 132) return R::Ok;
  // A query of 24 to 27 bytes passes as version 1; 28 bytes or more is rejected as WrongType here.
  if (type == 130) return d.size() <= 27 ? R::Ok : R::WrongType;
  return R::WrongType;
}

void MLDv2LegacyDecoder::printImpl(std::ostream& os) const {
  PrintHead(os, *this);
  const std::uint8_t type = getRawType();
  // Type 143 has no address at offset 8, and getMulticastAddress is fatal on it, so only types 130
  // to 132 print one.
  if (type >= 130 && type <= 132) os << "MulticastAddress: " << getMulticastAddress() << "\n";
  os.flush();
}

void MLDInteropListenerQueryDecoder::printImpl(std::ostream& os) const {
  PrintHead(os, *this);
  // The field at offset 4 is printed through MLDv2Multi16ValueCode rather than as a raw number.
  os << "Max Resp Code: " << MLDv2Multi16ValueCode{read16(4)} << "\n"
     << "MulticastAddress: " << getMulticastAddress() << "\n";
  os.flush();
}

void MLDv2ListenerQueryDecoder::printImpl(std::ostream& os) const {
  PrintHead(os, *this);
  os << "Max Resp Code: " << getMaximumResponseCode() << "\n"
     << "MulticastAddress: " << getMulticastAddress() << "\n"
     << "S Flag: " << (getSFlag() ? 1 : 0) << "\n"
     << "QRV: " << static_cast<unsigned>(getQRV()) << "\n"
     << "QQIV: " << getQQIC() << "\n"
     << "NumberOfSources: " << getNumberOfSources() << "\n";
  os.flush();
}

void MLDv2ReportDecoder::printImpl(std::ostream& os) const {
  PrintHead(os, *this);
  os << "NumberOfMulticastAddressRecords: " << getNumberOfMulticastAddressRecords() << "\n";
  os.flush();
}

void MLDv2InteropDecoder::printImpl(std::ostream& os) const {
  PrintHead(os, *this);
  os << "Max Resp Delay: " << getMaximumResponseDelay() << "\n"
     << "MulticastAddress: " << getMulticastAddress() << "\n";
  os.flush();
}

}  // namespace Stack
}  // namespace Calverin
