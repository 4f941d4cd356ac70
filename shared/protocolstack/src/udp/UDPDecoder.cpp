/*
 * Checks a received UDP header against its buffer: the 8-byte header must fit, and the length
 * field must lie between 8 and the buffer size.
 */
#include <Calverin/Stack/UDPDecoder.h>

#include <Calverin/Logging/LogHelper.h>

namespace Calverin {
namespace Stack {

UDPError Validate(const UDPDecoder& decoder) {
  if (decoder.size() < 8) return UDPError::TooShort;
  const std::uint64_t length = decoder.getLength();
  if (length > decoder.size()) {
    // Here length exceeds a size of at least 8, so length - 8 cannot wrap.
    FV_LOG(WARNING) << "UDP validation failed: BadLength. HeaderLength=" << 8
                    << ". PayloadLength=" << static_cast<std::uint64_t>(length - 8)
                    << ". DecoderSize=" << decoder.size();
    return UDPError::BadLength;
  }
  if (length < 8) return UDPError::TooShort;
  return UDPError::Ok;
}

}  // namespace Stack
}  // namespace Calverin
