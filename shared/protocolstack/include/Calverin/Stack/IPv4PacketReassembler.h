#pragma once

#include <Calverin/Stack/IPv4Decoder.h>

#include <cstdint>
#include <map>
#include <vector>

namespace Calverin {
namespace Stack {

// Collects the fragments of one received datagram, in any order. The datagram keeps the
// header of the first fragment that arrived (flags and offset cleared). Completion follows
// the byte ranges actually covered, so overlapping fragments cannot hide a gap; fragments
// that overlap with different bytes, or disagree on where the datagram ends, make the
// datagram unusable (`isConflicting`), and its owner drops it.
class IPv4PacketReassembler {
 public:
  // The largest IPv4 datagram.
  static constexpr std::size_t MaxDatagramLength = 65535;

  enum class AddResult {
    Added,        // new bytes were filed
    Repeated,     // nothing new: every byte was there already, with the same value
    Conflict,     // contradicts what was filed; the datagram is now conflicting
    OutOfBounds,  // would end beyond the largest datagram, or beyond the received bytes; ignored
  };

  // Whether the fragment's header and payload lie within its received bytes and its
  // payload ends within the largest datagram.
  static bool Fits(const IPv4Decoder& fragment);

  // Starts with the first fragment that arrived; throws std::invalid_argument unless it Fits.
  explicit IPv4PacketReassembler(const IPv4Decoder& first);

  AddResult addFragment(const IPv4Decoder& fragment);

  bool isComplete() const;
  bool isConflicting() const { return mConflicting; }
  std::uint16_t getIdentification() const { return mIdentification; }
  // Payload bytes covered so far (each byte counted once).
  std::size_t getReceivedPayloadCount() const { return mReceivedPayloadCount; }

  // The whole datagram with a fresh total length and checksum; only for a complete one.
  std::vector<std::uint8_t> getCompletePacket() const;

 private:
  bool overlapsConsistently(std::size_t begin, std::size_t end, const std::uint8_t* payload) const;
  void cover(std::size_t begin, std::size_t end);

  unsigned mHeaderLength;
  std::uint16_t mIdentification;
  std::size_t mReceivedPayloadCount = 0;
  std::size_t mExpectedPayloadLength = 0;
  bool mLastSeen = false;
  bool mConflicting = false;
  // Covered payload ranges [begin, end), merged, keyed by begin.
  std::map<std::size_t, std::size_t> mCovered;
  std::vector<std::uint8_t> mBuffer;
};

}  // namespace Stack
}  // namespace Calverin
