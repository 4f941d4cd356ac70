/*
 * Keeps per-SSRC receive statistics and turns them into receiver report blocks. update admits a
 * new SSRC on probation, checks each later sequence number against the highest one seen, and hands
 * accepted packets to Count, which updates the transit-based jitter, timestamp wraps and octet
 * counts. generateReceptionReports reads these counters in SSRC order and, when an RTCP session is
 * given, adds the last sender report's NTP value cut to 32 bits and the delay since that report
 * arrived.
 */
#include "Applications/RTP/RTPInboundResults.h"

#include "Applications/RTP/RTCPSession.h"
#include "Applications/RTP/RTPDecoder.h"

#include <sys/time.h>

#include <cmath>
#include <cstdlib>

namespace Calverin {
namespace Stack {

namespace {

// A forward step of fewer sequence numbers than this counts as in order.
constexpr std::uint32_t kMaxDropout = 3000;
// A step this close behind the highest sequence number counts as misordered.
constexpr std::uint32_t kMaxMisorder = 200;

// Counts one accepted packet. The jitter is a running average, with gain 1/16, of the change in
// transit: transits 100 then 132 give d = 32 and, from 0, a jitter of 2. The 32-bit unsigned
// subtraction keeps d right when the transit wraps.
void Count(RTPSourceCounters& s, const RTPDecoder& packet, std::int32_t transit) {
  const auto d = static_cast<std::int32_t>(std::uint32_t(transit) - std::uint32_t(s.mTransit));
  s.mTransit = transit;
  s.mJitter += (std::abs(double(d)) - s.mJitter) / 16.0;
  const std::uint32_t ts = packet.getTimestamp();
  if (TimestampWrapped(s.mLastTimestamp, ts)) ++s.mTimestampWraps;
  ++s.mReceived;
  s.mLastTimestamp = ts;
  // Payload octets exclude header and padding; callers check that header and padding fit in the
  // size first.
  s.mPayloadOctets += packet.size() - packet.getHeaderLength() - packet.getPaddingCount();
}

}  // namespace

void RTPInboundResults::update(const RTPDecoder& packet) {
  const std::uint16_t seq = packet.getSequenceNumber();
  const std::uint32_t ts = packet.getTimestamp();
  // The receive time in units of the RTP clock: the default unit of 0.000125 s gives 8000 ticks
  // per second, so 2 s reads 16000.
  const double ticks = (double(packet.getReceiveTimeNs()) / 1e9) / mTimestampUnit;
  // Transit is the arrival in ticks minus the RTP timestamp, truncated and wrapped to 32 bits;
  // only differences between transits are used.
  const auto transit = static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::int64_t>(std::trunc(ticks - double(ts)))));
  auto found = mSources.find(packet.getSSRC());
  if (found == mSources.end()) {
    // Past kMaxSources, packets of unknown SSRCs are dropped without a trace.
    if (mSources.size() >= kMaxSources) return;
    RTPSourceCounters& s = mSources[packet.getSSRC()];
    s.mMaxSequence = seq;
    s.mBaseSequence = s.mFirstSequence = seq;
    // The first packet of a source only seeds the counters and is not counted.
    s.mProbation = 1;
    s.mLastTimestamp = ts;
    return;
  }
  RTPSourceCounters& s = found->second;
  // On probation a packet is accepted only if it directly follows the last one; otherwise
  // probation restarts from it. So 10 then 11 ends probation and counts 11, while 10 then 15 waits
  // for 16.
  if (s.mProbation == 1) {
    if (std::uint32_t(seq) == std::uint32_t(s.mMaxSequence) + 1) {
      s.mProbation = 0;
      s.mMaxSequence = seq;
      Count(s, packet, transit);
    } else {
      s.mMaxSequence = seq;
    }
    return;
  }
  // The distance ahead of the highest sequence number modulo 65536: a max of 65535 and a seq of 2
  // give 3.
  const auto delta = static_cast<std::uint16_t>(seq - s.mMaxSequence);
  if (delta < kMaxDropout) {
    // A smaller number at a short forward distance means the 16-bit sequence wrapped, so 65535
    // then 2 adds a cycle. A repeat of the highest number gives delta 0 and is counted again.
    if (seq < s.mMaxSequence) ++s.mCycles;
    s.mMaxSequence = seq;
    Count(s, packet, transit);
  } else if (delta <= 65536 - kMaxMisorder) {
    if (seq == s.mBadSequence) {
      s.mMaxSequence = seq;
      Count(s, packet, transit);
    } else {
      s.mBadSequence = (seq + 1u) & 0xFFFF;
    }
  } else {
    // Up to kMaxMisorder behind the highest number: counted as misordered, not as received.
    ++s.mMisordered;
  }
}

std::vector<RTCPReceiverReportBlock> RTPInboundResults::generateReceptionReports(Internal in,
                                                                                const RTCPSession* rtcp) const {
  std::vector<RTCPReceiverReportBlock> blocks;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  for (const auto& [ssrc, s] : mSources) {
    // Blocks stop at the 31st source, so later SSRCs in the map are not reported.
    if (blocks.size() == kMaxReportBlocks) break;
    std::uint32_t lsr = 0;
    std::uint32_t dlsr = 0;
    if (const Communication::RTCP::InboundResult* result = rtcp ? rtcp->findInboundResult(in, ssrc) : nullptr) {
      // A zero arrival time means no sender report has come yet, and LSR and DLSR stay 0.
      if (result->lastSenderReportSeconds != 0 || result->lastSenderReportMicroseconds != 0) {
        lsr = static_cast<std::uint32_t>(result->lastSenderReportNtp);
        const std::int64_t elapsed = (std::int64_t(now.tv_sec) - result->lastSenderReportSeconds) * 1000000 +
                                     (std::int64_t(now.tv_usec) - result->lastSenderReportMicroseconds);
        // DLSR in units of 1/65536 s: 0.5 s elapsed, which is 500000 µs, gives 32768.
        dlsr = static_cast<std::uint32_t>(elapsed * 65536 / 1000000);
      }
    }
    // The extended highest sequence number: 2 cycles and a max of 100 give 131172.
    blocks.push_back(RTCPReceiverReportBlock::Make(ssrc, 0, s.mCycles * 65536u + s.mMaxSequence,
                                                   static_cast<std::uint32_t>(s.mJitter), lsr, dlsr));
  }
  return blocks;
}

}  // namespace Stack
}  // namespace Calverin
