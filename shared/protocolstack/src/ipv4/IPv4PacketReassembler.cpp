#include <Calverin/Stack/IPv4PacketReassembler.h>

#include <Calverin/Stack/IPv4Fragmentation.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Calverin {
namespace Stack {

IPv4PacketReassembler::IPv4PacketReassembler(const IPv4Decoder& first)
    : mHeaderLength(first.getHeaderLength()),
      mIdentification(first.getIdentification()),
      mBuffer(MaxDatagramLength, 0) {
  if (!Fits(first)) throw std::invalid_argument("IPv4 fragment outside the received bytes");
  std::memcpy(mBuffer.data(), first.data(), mHeaderLength);
  // The header is the first fragment to arrive, at whatever offset (RFC 791 §3.2 takes it from
  // the fragment at offset 0); its flags and offset are cleared.
  mBuffer[6] = mBuffer[7] = 0;
  addFragment(first);
}

// Overlapping fragments must agree byte for byte where they overlap; any difference drops the
// whole datagram. Stricter than RFC 791 §3.2, where later data overwrites, and laxer than RFC
// 5722's rule for IPv6, which drops any overlap: identical overlaps (duplicated or
// re-fragmented datagrams) are kept.
bool IPv4PacketReassembler::overlapsConsistently(std::size_t begin, std::size_t end,
                                                 const std::uint8_t* payload) const {
  auto it = mCovered.upper_bound(begin);
  if (it != mCovered.begin()) --it;
  for (; it != mCovered.end() && it->first < end; ++it) {
    const std::size_t from = std::max(begin, it->first), to = std::min(end, it->second);
    if (from < to && std::memcmp(mBuffer.data() + mHeaderLength + from, payload + (from - begin), to - from) != 0)
      return false;
  }
  return true;
}

void IPv4PacketReassembler::cover(std::size_t begin, std::size_t end) {
  auto it = mCovered.upper_bound(begin);
  if (it != mCovered.begin() && std::prev(it)->second >= begin) --it;
  while (it != mCovered.end() && it->first <= end) {
    begin = std::min(begin, it->first);
    end = std::max(end, it->second);
    mReceivedPayloadCount -= it->second - it->first;
    it = mCovered.erase(it);
  }
  mCovered.emplace(begin, end);
  mReceivedPayloadCount += end - begin;
}

bool IPv4PacketReassembler::Fits(const IPv4Decoder& fragment) {
  const std::size_t h = fragment.getHeaderLength(), total = fragment.getTotalLength();
  return fragment.size() >= 20 && h >= 20 && total >= h && total <= fragment.size() &&
         h + fragment.getFragmentOffset() + (total - h) <= MaxDatagramLength;
}

IPv4PacketReassembler::AddResult IPv4PacketReassembler::addFragment(const IPv4Decoder& fragment) {
  if (mConflicting) return AddResult::Conflict;
  if (!Fits(fragment)) return AddResult::OutOfBounds;
  const std::size_t h = fragment.getHeaderLength(), total = fragment.getTotalLength();
  const std::size_t begin = fragment.getFragmentOffset(), end = begin + (total - h);
  if (mHeaderLength + end > MaxDatagramLength) return AddResult::OutOfBounds;
  const std::uint8_t* payload = fragment.data() + h;

  // The fragment without MF fixes the datagram's length: a second last fragment ending elsewhere,
  // data beyond that end, or a last fragment ending before data already held is a conflict.
  const bool last = !fragment.getMoreFragmentsFlag();
  const bool endConflicts = last ? (mLastSeen && end != mExpectedPayloadLength) ||
                                       (!mCovered.empty() && mCovered.rbegin()->second > end)
                                 : mLastSeen && end > mExpectedPayloadLength;
  if (endConflicts || !overlapsConsistently(begin, end, payload)) {
    mConflicting = true;
    return AddResult::Conflict;
  }
  if (last) {
    mLastSeen = true;
    mExpectedPayloadLength = end;
  }
  const std::size_t before = mReceivedPayloadCount;
  if (begin < end) {
    std::memcpy(mBuffer.data() + mHeaderLength + begin, payload, end - begin);
    cover(begin, end);
  }
  return mReceivedPayloadCount != before ? AddResult::Added : AddResult::Repeated;
}

bool IPv4PacketReassembler::isComplete() const {
  // Complete once the last fragment is in and the covered ranges form one from offset 0: RFC
  // 815's hole list, kept as the ranges between the holes.
  if (mConflicting || !mLastSeen || mReceivedPayloadCount != mExpectedPayloadLength) return false;
  return mExpectedPayloadLength == 0 || (mCovered.size() == 1 && mCovered.begin()->first == 0);
}

std::vector<std::uint8_t> IPv4PacketReassembler::getCompletePacket() const {
  const std::size_t total = mHeaderLength + mExpectedPayloadLength;
  std::vector<std::uint8_t> packet(mBuffer.begin(), mBuffer.begin() + total);
  packet[2] = static_cast<std::uint8_t>(total >> 8);
  packet[3] = static_cast<std::uint8_t>(total);
  packet[10] = packet[11] = 0;
  const std::uint16_t sum = CalculateIPv4HeaderChecksum(packet.data(), mHeaderLength / 4);
  std::memcpy(packet.data() + 10, &sum, sizeof sum);
  return packet;
}

}  // namespace Stack
}  // namespace Calverin
