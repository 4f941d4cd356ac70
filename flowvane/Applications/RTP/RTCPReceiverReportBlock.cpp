/*
 * Builds one receiver report block from six host-order values. Each value is written as a 32-bit
 * word at offsets 0, 4, 8, 12, 16 and 20, filling the 24 octets.
 */
#include "Applications/RTP/RTCPReceiverReportBlock.h"

#include "Applications/RTP/NetEncoded.h"

namespace Calverin {
namespace Stack {

RTCPReceiverReportBlock RTCPReceiverReportBlock::Make(std::uint32_t ssrc, std::uint32_t lost,
                                                      std::uint32_t extendedHighest, std::uint32_t jitter,
                                                      std::uint32_t lsr, std::uint32_t dlsr) {
  RTCPReceiverReportBlock block;
  std::uint32_t words[6] = {ssrc, lost, extendedHighest, jitter, lsr, dlsr};
  for (int i = 0; i < 6; ++i) Write32(block.mOctets + 4 * i, words[i]);
  return block;
}

}  // namespace Stack
}  // namespace Calverin
