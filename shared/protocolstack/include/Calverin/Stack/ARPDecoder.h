#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/ARPHeader.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The result of validating a received ARP message; counted and logged by its number.
enum class ARPErrorCode : int {
  Ok = 0,
  BadHardwareLength = 1,  // HLEN is not 6
  BadProtocolLength = 2,  // PLEN is not 4
  BadOperation = 3,       // OPER is neither request nor reply
  BadSenderAddress = 4,   // a reply from 0.0.0.0 or from the all-zero MAC
  TooShort = 5,           // fewer than the 28 bytes of a message
};

std::ostream& operator<<(std::ostream& os, ARPErrorCode code);

// A read-only view of a received ARP payload (nothing is copied). Bytes after the first 28
// are ignored. A payload shorter than 28 bytes is refused by Validate; its fields are never
// read past its end (missing bytes read as zero).
class ARPDecoder {
 public:
  ARPDecoder(const std::uint8_t* data, std::size_t length) : mData(data), mLength(length) {}
  // Over the payload the Ethernet layer hands up.
  explicit ARPDecoder(const ReceivedData& received)
      : ARPDecoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length) {}

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mLength; }

  std::uint16_t getHardwareType() const { return read16(0); }
  std::uint16_t getProtocolType() const { return read16(2); }
  std::uint8_t getHLEN() const { return byte(4); }
  std::uint8_t getPLEN() const { return byte(5); }
  ARPOperation getOperation() const { return static_cast<ARPOperation>(read16(6)); }
  bool isRequest() const { return getOperation() == ARPOperation::ARPRequest; }
  bool isResponse() const { return getOperation() == ARPOperation::ARPResponse; }
  MACAddress getSHA() const { return mac(8); }
  IPv4Address getSPA() const { return ip(14); }
  MACAddress getTHA() const { return mac(18); }
  IPv4Address getTPA() const { return ip(24); }
  static constexpr std::size_t getHeaderLength() { return sizeof(ARPHeader); }

  bool validate() const;
  // A nine-line dump of the message, each line flushed.
  void printImpl(std::ostream& os) const;

 private:
  std::uint8_t byte(std::size_t at) const { return at < mLength ? mData[at] : 0; }
  std::uint16_t read16(std::size_t at) const { return std::uint16_t(byte(at) << 8 | byte(at + 1)); }
  MACAddress mac(std::size_t at) const {
    return MACAddress({byte(at), byte(at + 1), byte(at + 2), byte(at + 3), byte(at + 4), byte(at + 5)});
  }
  IPv4Address ip(std::size_t at) const { return IPv4Address(byte(at), byte(at + 1), byte(at + 2), byte(at + 3)); }

  const std::uint8_t* mData;
  std::size_t mLength;
};

// The checks in order: length, HLEN, PLEN, OPER, then the sender of a reply.
ARPErrorCode Validate(const ARPDecoder& decoder);

}  // namespace Stack
}  // namespace Calverin
