/*
 * Reads the identifier and sequence number of an ICMPv6 echo message from bytes 4 and 6 of its
 * header; calling either on a non-echo message throws std::logic_error.
 */
#include <Calverin/Stack/ICMPv6EchoDecoder.h>

#include <stdexcept>

namespace Calverin {
namespace Stack {

constexpr std::size_t ICMPv6EchoDecoder::HeaderLength;

std::uint16_t ICMPv6EchoDecoder::getIdentifier() const {
  if (!isEcho()) throw std::logic_error("ICMPv6Decoder::getIdentifier called on non-echo message.");
  return read16(4);
}

std::uint16_t ICMPv6EchoDecoder::getSequenceNumber() const {
  if (!isEcho()) throw std::logic_error("ICMPv6Decoder::getSequenceNUmber called on non-echo message.");
  return read16(6);
}

}  // namespace Stack
}  // namespace Calverin
