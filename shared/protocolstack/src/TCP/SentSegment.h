#pragma once

#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/SeqNum.h>

#include <boost/circular_buffer.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {
namespace TCP {

// A sent segment kept until it is acknowledged; its packet's time stamp is that of the
// last transmission, its payload the packet's last mSize bytes.
struct SentSegment {
  enum Flag : std::uint8_t {
    // Retransmit: a fast retransmission is due. TimeRtt: its acknowledgement gives an RTT sample.
    // RetransmitOnTimeout: due again after the timer expired. Sacked: covered by a SACK block.
    // Lost: judged lost by the SACK scoreboard (IsLost() of RFC 6675 §4).
    Retransmit = 0x01,
    TimeRtt = 0x02,
    RetransmitOnTimeout = 0x04,
    Sacked = 0x08,
    Lost = 0x10,
  };
  static constexpr std::uint8_t AllFlags = 0x1f;
  static constexpr std::uint8_t ResendMarks = Retransmit | RetransmitOnTimeout;

  Packet mPacket;
  SeqNum mSeq;
  std::uint16_t mSize = 0;
  std::uint8_t mRetransmissions = 0;
  std::uint8_t mFlags = 0;

  std::uint16_t size() const { return mSize; }
  SeqNum expectedAck() const { return SeqNum(mSeq + mSize); }
  bool has(Flag flag) const { return mFlags & flag; }
  // Resend marks go through UnackedSegments::markForResend, which tells the send path to look.
  void set(Flag flag) {
    assert(!(flag & ResendMarks) && "resend marks go through UnackedSegments::markForResend");
    mFlags |= flag;
  }
  void clear(Flag flag) { mFlags &= static_cast<std::uint8_t>(~flag); }
  const Packet& getPacket() const {
    assert(mPacket.size() >= mSize && "mPacket.size() >= mSize");
    return mPacket;
  }
  const std::uint8_t* data() const { return getPacket().data() + (mPacket.size() - mSize); }
};

// The unacknowledged segments, oldest first; room for InitialCapacity comes with the first
// segment (a connection that sends no data, a half-open one among them, holds none), and it
// grows by half when full. It remembers whether a segment may hold a resend mark, so that the
// send path, which runs every millisecond for every sending session, walks a long queue only
// when there may be something to resend.
class UnackedSegments : public boost::circular_buffer<SentSegment> {
 public:
  static constexpr std::size_t InitialCapacity = 100;

  void markForResend(SentSegment& segment, SentSegment::Flag mark) {
    assert((mark & SentSegment::ResendMarks) && "a resend mark");
    segment.mFlags |= mark;
    mMayHoldResends = true;
  }
  // False only when no segment holds a resend mark (true may be stale: a marked segment was acknowledged).
  bool mayHoldResends() const { return mMayHoldResends; }
  // After a walk of the whole queue: whether a resend mark is still left in it.
  void setResendsLeft(bool left) { mMayHoldResends = left; }
  void append(SentSegment segment) {
    if (full()) set_capacity(capacity() < InitialCapacity ? InitialCapacity : capacity() + capacity() / 2);
    push_back(std::move(segment));
  }
  SentSegment& getLowestUnackedSegment() {
    assert(!empty());
    return front();
  }
  SentSegment& getHighestUnackedSegment() {
    assert(!empty());
    return back();
  }
  bool hasUnackedSegments() const { return !empty(); }

 private:
  bool mMayHoldResends = false;
};

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
