#include "TCP/ReceiveOutOfOrder.h"

namespace Calverin {
namespace Stack {
namespace TCP {

void ReceiveOutOfOrder::insert(SeqNum seq, const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return;
  if (empty()) {
    emplace_back(seq, bytes, n);
    return;
  }
  // Data mostly follows the last stretch: appended without a search.
  if (seq == back().mEndSeq) {
    back().mData.insert(back().mData.end(), bytes, bytes + n);
    back().mEndSeq = seq + static_cast<std::uint32_t>(n);
    return;
  }
  insert_impl(begin(), seq, bytes, n);
}

void ReceiveOutOfOrder::insert_impl(iterator at, SeqNum seq, const std::uint8_t* bytes, std::size_t n) {
  const SeqNum end = seq + static_cast<std::uint32_t>(n);
  while (at != this->end()) {
    ReceivedOutOfOrderSegment& s = *at;
    if (AtOrAfter(seq, s.mEndSeq)) {
      ++at;
      continue;
    }
    // Where new bytes overlap held ones the held bytes stay: only the gaps are filled.
    if (Before(seq, s.mSeq)) {
      if (AtOrBefore(end, s.mSeq)) {
        emplace(at, seq, bytes, n);
        return;
      }
      const std::size_t front = static_cast<std::size_t>(Diff(s.mSeq, seq));
      s.mData.insert(s.mData.begin(), bytes, bytes + front);
      s.mSeq = seq;
      if (AtOrBefore(end, s.mEndSeq)) return;
    } else if (AtOrBefore(end, s.mEndSeq)) {
      return;  // already held
    }
    // The rest beyond this stretch continues with the next one.
    const std::size_t skip = static_cast<std::size_t>(Diff(s.mEndSeq, seq));
    bytes += skip;
    n -= skip;
    seq = s.mEndSeq;
    ++at;
  }
  emplace_back(seq, bytes, n);
}

std::size_t ReceiveOutOfOrder::heldBytes() const {
  std::size_t total = 0;
  for (const auto& s : *this) total += s.size();
  return total;
}

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
