#pragma once

#include "TCP/CongestionControl.h"
#include "TCP/TransmissionControlBlock.h"

#include <Calverin/LogLimiter.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/SeqNum.h>
#include <Calverin/Stack/TCPOptionData.h>

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace Calverin {
namespace Stack {

class TCPDecoder;
class TCPSegmentFactory;
class TCPSessionStats;

namespace TCP {

// The block paired with the connection's congestion controller: SYN handling, the
// retransmission-timer check and the building of data and acknowledgement segments.
class TransmissionControl {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  TransmissionControl(TransmissionControlBlock& block, TCPSegmentFactory& factory, TCPSessionStats& stats);

  void checkRTO(TimePoint now);
  TCPOptionData getSynOptionData() const;
  void receiveSyn(Internal in, const TCPDecoder& syn);
  // The SACK algorithms fall back to NewReno, keeping the CUBIC choice; true when they did.
  bool forgoSack();
  // The SACK option for an acknowledgement number when out-of-order data is held.
  TCPOptionData stealSendOptions(boost::optional<SeqNum> ack) const;
  void prependHeader(Packet& packet, SeqNum seq, SeqNum ack, const TCPOptionData& options, std::uint32_t payloadSum);
  // Reads up to one segment's payload into the packet and records it; null when nothing
  // was recorded.
  SentSegment* stealSendData(Internal in, Packet& packet, std::uint32_t cwnd, std::uint64_t available,
                             std::size_t optionSize, TimePoint now, std::uint32_t& payloadSum);
  // One new data or acknowledgement segment into `out`; false when nothing is to be sent.
  bool sendOne(Internal in, std::uint32_t bufferSize, std::uint32_t cwnd, TimePoint now, bool inFastRecovery,
               Packet& out);

  CongestionControl& congestion() { return *mCongestionControl; }

  // Caps the lines that say a peer's SYN left SACK out: a flood of forged SYNs would write
  // one for each.
  static LogLimiter& GetSackFallbackLog();

  TransmissionControlBlock* mBlock;
  TCPSegmentFactory* mFactory;
  TCPSessionStats* mStats;
  std::shared_ptr<CongestionControl> mCongestionControl;
};

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
