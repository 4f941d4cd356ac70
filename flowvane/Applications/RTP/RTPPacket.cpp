/*
 * Writes an RTP header in front of a packet's content by prepending outward from the payload: the
 * extension words, the extension's own header, the CSRCs, then the fixed header. Each list is
 * therefore pushed in reverse so that it lands in order.
 */
#include "Applications/RTP/RTPPacket.h"

#include <Calverin/Stack/Packet.h>

namespace Calverin {
namespace Stack {

void MakeRTPPacket(Packet& packet, bool padding, bool marker, std::uint8_t payloadType, std::uint16_t sequenceNumber,
                   std::uint32_t timestamp, std::uint32_t ssrc, const std::vector<NetEncoded<std::uint32_t>>& csrcs,
                   const RTPExtensionData& extension) {
  const bool hasExtension = !extension.mWords.empty();
  if (hasExtension) {
    // Reversed so that, pushed to the front one by one, the words end up in list order.
    for (auto word = extension.mWords.rbegin(); word != extension.mWords.rend(); ++word) packet.push_front(word->data(), 4);
    std::uint8_t* head = packet.prepend(4);
    // The extension header holds the profile-defined value, then the extension's length in 32-bit
    // words.
    Write16(head, extension.mProfileDefined);
    Write16(head + 2, static_cast<std::uint16_t>(extension.mWords.size()));
  }
  for (auto csrc = csrcs.rbegin(); csrc != csrcs.rend(); ++csrc) packet.push_front(csrc->data(), 4);
  std::uint8_t* header = packet.prepend(12);
  // Version 2 sits in the top bits, P is 0x20, X is 0x10 and CC takes the low four bits: padding
  // with two CSRCs gives 0xA2.
  header[0] = static_cast<std::uint8_t>(0x80 | (padding ? 0x20 : 0) | (hasExtension ? 0x10 : 0) | (csrcs.size() % 16));
  // The marker takes the top bit and the payload type the low seven: type 96 with the marker gives
  // 0xE0.
  header[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
  Write16(header + 2, sequenceNumber);
  Write32(header + 4, timestamp);
  Write32(header + 8, ssrc);
}

}  // namespace Stack
}  // namespace Calverin
