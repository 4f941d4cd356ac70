#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// One 24-octet reception report block, held in wire order.
struct RTCPReceiverReportBlock {
  std::uint8_t mOctets[24] = {};

  // From host-order values; fraction lost and cumulative loss go together in one word.
  static RTCPReceiverReportBlock Make(std::uint32_t ssrc, std::uint32_t lost, std::uint32_t extendedHighest,
                                      std::uint32_t jitter, std::uint32_t lsr, std::uint32_t dlsr);
};

}  // namespace Stack
}  // namespace Calverin
