#pragma once

#include "Applications/RTP/RTCPReceiverReportBlock.h"
#include "Applications/RTP/RTPSourceCounters.h"

#include <Calverin/Stack/Internal.h>

#include <cstdint>
#include <map>
#include <vector>

namespace Calverin {
namespace Stack {

class RTCPSession;
class RTPDecoder;

// The receive statistics of every remote source of one RTP session, by SSRC.
class RTPInboundResults {
 public:
  // The most sources kept: packets of further SSRCs (spoofed ones, say) are not counted.
  static constexpr std::size_t kMaxSources = 1024;
  // The most report blocks one sender report carries (a 5-bit count).
  static constexpr std::size_t kMaxReportBlocks = 31;

  // Counts a packet that passed the session's checks.
  void update(const RTPDecoder& packet);
  // One block per source, ascending by SSRC, at most kMaxReportBlocks; LSR and DLSR from the
  // RTCP session's results when there is one.
  std::vector<RTCPReceiverReportBlock> generateReceptionReports(Internal, const RTCPSession* rtcp) const;

  std::map<std::uint32_t, RTPSourceCounters> mSources;
  double mTimestampUnit = 0.000125;
};

}  // namespace Stack
}  // namespace Calverin
