#pragma once

#include <Calverin/Stack/TCPSessionKey.h>

#include <boost/optional.hpp>

#include <array>
#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {

// SYN cookies (RFC 4987 §3.6) of one TCP layer: the sequence number of a SYN-ACK sent
// without keeping state encodes the four-tuple, the peer's ISN, a time slot and the peer's
// MSS under a keyed hash, so that the ACK which completes the handshake can rebuild the
// connection. The hash is SipHash-2-4, a keyed 64-bit hash that cannot be steered or
// predicted without its 128-bit key, which is drawn from the system's entropy when the layer
// is made. The
// times are those at which the SYN and the ACK arrived. Stack thread only.
class TCPSynCookies {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // A cookie holds for the rest of the slot it was made in and for the whole next one.
  static constexpr std::chrono::seconds SlotLength{64};
  // The MSS values a cookie can carry (three bits); a peer's MSS goes down to the nearest.
  // 65535 stands for a SYN without the option, which leaves our own MSS (as any SYN does).
  static constexpr std::array<std::uint16_t, 8> MssValues{{48, 536, 1220, 1380, 1440, 1460, 8960, 65535}};

  TCPSynCookies();

  // The ISN of our SYN-ACK to a SYN of the four-tuple with the peer's ISN and MSS.
  std::uint32_t make(const TCPSessionKey& key, std::uint32_t peerIsn, std::uint16_t peerMss, TimePoint now);
  // For an ACK of the four-tuple whose SEG.ACK - 1 may be a cookie and SEG.SEQ - 1 the peer's
  // ISN: the MSS that the cookie carries when make() gave it in the slot of `now` or the one
  // before, else nothing. Nothing either unless cookies were made in one of those slots.
  boost::optional<std::uint16_t> check(const TCPSessionKey& key, std::uint32_t peerIsn, std::uint32_t cookie,
                                       TimePoint now) const;

  // The largest of MssValues that is not above the peer's MSS.
  static std::uint16_t RoundMss(std::uint16_t peerMss);

 private:
  static std::uint32_t SlotOf(TimePoint time);
  std::uint64_t hash(const TCPSessionKey& key, std::uint32_t peerIsn, std::uint32_t slot, std::uint8_t index) const;

  std::array<std::uint8_t, 16> mSecret;
  bool mMade = false;
  std::uint32_t mLastSlot = 0;
};

}  // namespace Stack
}  // namespace Calverin
