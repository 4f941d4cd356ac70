#pragma once

#include <Calverin/Stack/SeqNum.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace Calverin {
namespace Stack {
namespace TCP {

// One stretch of received data held until the bytes before it arrive.
struct ReceivedOutOfOrderSegment {
  SeqNum mSeq;
  SeqNum mEndSeq;
  std::vector<std::uint8_t> mData;

  ReceivedOutOfOrderSegment(SeqNum seq, const std::uint8_t* bytes, std::size_t n)
      : mSeq(seq), mEndSeq(seq + static_cast<std::uint32_t>(n)) {
    mData.reserve(10000);
    mData.assign(bytes, bytes + n);
  }
  SeqNum seq() const { return mSeq; }
  std::size_t size() const { return mData.size(); }
};

// Stretches in sequence order, never overlapping.
class ReceiveOutOfOrder : public std::deque<ReceivedOutOfOrderSegment> {
 public:
  // Files [seq, seq + n) with its bytes; held bytes stay as they are.
  void insert(SeqNum seq, const std::uint8_t* bytes, std::size_t n);
  std::size_t heldBytes() const;

 private:
  void insert_impl(iterator from, SeqNum seq, const std::uint8_t* bytes, std::size_t n);
};

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
