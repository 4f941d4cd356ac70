/*
 * Checks and prints IGMP message decoders. Each Validate overload tests, in a fixed order, the
 * checksum, then the length against the header and any counted sources or records, then the type
 * byte. It returns the first failure as an IGMPValidationResult. The group record check has no
 * checksum step. The printImpl members write one field per line, with the checksum as four
 * hexadecimal digits.
 */
#include <Calverin/Stack/IGMPv3Decoders.h>

#include <Calverin/Stack/ICMPChecksum.h>

#include <iomanip>

namespace Calverin {
namespace Stack {

namespace {

using R = IGMPValidationResult;

bool IsKnownType(std::uint8_t type) {
  return type == 0x11 || type == 0x12 || type == 0x16 || type == 0x17 || type == 0x22;
}

// A query decoder's verdict on a known type that is not a query.
bool IsReportOrLeave(std::uint8_t type) { return type == 0x12 || type == 0x16 || type == 0x17 || type == 0x22; }

void PrintChecksum(std::ostream& os, std::uint16_t checksum) {
  const char fill = os.fill('0');
  os << "Checksum: 0x" << std::hex << std::setw(4) << checksum << std::dec << "\n";
  os.fill(fill);
}

}  // namespace

bool IGMPMessageView::hasValidChecksum() const { return CheckSum16(mData, mLength) == 0xFFFF; }

IGMPValidationResult Validate(const IGMPv3LegacyDecoder& d) {
  if (!d.hasValidChecksum()) return R::BadChecksum;
  if (d.size() < 8) return R::BadLength;
  if (!IsKnownType(d.getRawType())) return R::UnknownType;
  return R::Ok;
}

IGMPValidationResult Validate(const IGMPInteropQueryDecoder& d) {
  if (!d.hasValidChecksum()) return R::BadChecksum;
  // Exactly 8 bytes is the older query form; any longer query fails here as BadLength.
  if (d.size() != 8) return R::BadLength;
  if (IsReportOrLeave(d.getRawType())) return R::WrongType;
  if (d.getRawType() != 0x11) return R::UnknownType;
  return R::Ok;
}

IGMPValidationResult Validate(const IGMPv3QueryDecoder& d) {
  if (!d.hasValidChecksum()) return R::BadChecksum;
  if (d.size() < IGMPv3QueryDecoder::HeaderLength) return R::BadLength;
  // This subtraction comes only after the length check above, so it cannot wrap. Each source takes
  // 4 bytes, so 3 sources need HeaderLength plus 12 bytes.
  if (d.size() - IGMPv3QueryDecoder::HeaderLength < 4u * d.getNumberOfSources()) return R::BadLength;
  if (IsReportOrLeave(d.getRawType())) return R::WrongType;
  if (d.getRawType() != 0x11) return R::UnknownType;
  // A general query carrying sources is refused.
  if (d.isGeneralQuery() && d.getNumberOfSources() != 0) return R::GeneralQueryWithSources;
  return R::Ok;
}

IGMPValidationResult Validate(const IGMPv3ReportDecoder& d) {
  if (!d.hasValidChecksum()) return R::BadChecksum;
  if (d.size() < 8) return R::BadLength;
  // Each group record takes at least 8 bytes, so N records need 8 + 8N bytes. The sources inside
  // each record are checked by the group record overload.
  if (d.size() - 8 < 8u * d.getNumberOfGroupRecords()) return R::BadLength;
  const std::uint8_t type = d.getRawType();
  if (type == 0x11 || type == 0x12 || type == 0x16 || type == 0x17) return R::WrongType;
  if (type != 0x22) return R::UnknownType;
  return R::Ok;
}

IGMPValidationResult Validate(const IGMPv3GroupRecordDecoder& d) {
  if (d.size() < 8) return R::BadLength;
  // A record is an 8-byte header plus 4 bytes per source, and its type byte must be one of the six
  // record types, 1 to 6.
  if (d.size() - 8 < 4u * d.getNumberOfSources()) return R::BadLength;
  const std::uint8_t type = d.data()[0];
  if (type < 1 || type > 6) return R::UnknownType;
  return R::Ok;
}

IGMPValidationResult Validate(const IGMPv3InteropDecoder& d) {
  if (!d.hasValidChecksum()) return R::BadChecksum;
  if (d.size() < 8) return R::BadLength;
  const std::uint8_t type = d.getRawType();
  if (type == 0x12 || type == 0x16 || type == 0x17) return R::Ok;
  // A query under 12 bytes is the older form this decoder reads; 12 bytes or more is an IGMPv3
  // query, which is the wrong decoder.
  if (type == 0x11) return d.size() < 12 ? R::Ok : R::WrongType;
  if (type == 0x22) return R::WrongType;
  return R::UnknownType;
}

void IGMPv3LegacyDecoder::printImpl(std::ostream& os) const {
  os << "Type: " << getType() << "\n";
  PrintChecksum(os, getChecksum());
  const std::uint8_t type = getRawType();
  // Only these types have a group address in that field; an IGMPv3 report's same bytes hold other
  // fields.
  if (type == 0x11 || type == 0x12 || type == 0x16 || type == 0x17) os << "GroupAddress: " << getGroupAddress() << "\n";
}

void IGMPInteropQueryDecoder::printImpl(std::ostream& os) const {
  // The Max Resp Code is printed as the raw byte, undecoded.
  os << "Type: " << getType() << "\n"
     << "Max Resp Code: " << static_cast<unsigned>(data()[1]) << "\n";
  PrintChecksum(os, getChecksum());
  os << "GroupAddress: " << getGroupAddress() << "\n";
}

void IGMPv3QueryDecoder::printImpl(std::ostream& os) const {
  os << "Type: " << getType() << "\n"
     << "Max Resp Code: " << getMaxRespCode() << "\n";
  PrintChecksum(os, getChecksum());
  os << "GroupAddress: " << getGroupAddress() << "\n"
     << "S Flag: " << (getSFlag() ? 1 : 0) << "\n"
     << "QRV: " << static_cast<unsigned>(getQRV()) << "\n"
     << "QQIV: " << getQQIC() << "\n"
     << "NumberOfSources: " << getNumberOfSources() << "\n";
}

void IGMPv3ReportDecoder::printImpl(std::ostream& os) const {
  os << "Type: " << getType() << "\n";
  PrintChecksum(os, getChecksum());
  os << "NumberOfGroupRecords: " << getNumberOfGroupRecords() << "\n";
}

void IGMPv3GroupRecordDecoder::printImpl(std::ostream& os) const {
  os << "Record Type: " << getRecordType() << "\n"
     << "MulticastAddress: " << getMulticastAddress() << "\n"
     << "NumberOfSources: " << getNumberOfSources() << "\n";
}

void IGMPv3InteropDecoder::printImpl(std::ostream& os) const {
  os << "Type: " << getType() << "\n"
     << "Max Resp Time: " << getMaxResponseTime() << "\n";
  PrintChecksum(os, getChecksum());
  os << "GroupAddress: " << getGroupAddress() << "\n";
}

}  // namespace Stack
}  // namespace Calverin
