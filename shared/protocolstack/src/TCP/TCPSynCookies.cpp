#include <Calverin/Stack/TCPSynCookies.h>

#include <cryptopp/siphash.h>

#include <algorithm>
#include <random>

namespace Calverin {
namespace Stack {

constexpr std::chrono::seconds TCPSynCookies::SlotLength;
constexpr std::array<std::uint16_t, 8> TCPSynCookies::MssValues;

namespace {
constexpr std::uint32_t CookieIndexBits = 7;
// The last input byte of the hash that masks the index: no index's.
constexpr std::uint8_t MaskInput = 8;

void PutCookieInput(std::uint8_t*& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
}
}  // namespace

TCPSynCookies::TCPSynCookies() {
  // A secret of the run's own: one fixed in the program would let anyone compute valid
  // cookies and open connections without a SYN.
  std::random_device device("default");
  for (std::size_t i = 0; i < mSecret.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) mSecret[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
}

std::uint32_t TCPSynCookies::SlotOf(TimePoint time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return static_cast<std::uint32_t>(seconds / SlotLength.count());
}

std::uint64_t TCPSynCookies::hash(const TCPSessionKey& key, std::uint32_t peerIsn, std::uint32_t slot,
                                  std::uint8_t index) const {
  std::array<std::uint8_t, 45> input;
  std::uint8_t* out = input.data();
  out = std::copy(key.mLocalAddress.bytes().begin(), key.mLocalAddress.bytes().end(), out);
  out = std::copy(key.mRemoteAddress.bytes().begin(), key.mRemoteAddress.bytes().end(), out);
  PutCookieInput(out, key.mLocalPort, 2);
  PutCookieInput(out, key.mRemotePort, 2);
  PutCookieInput(out, peerIsn, 4);
  PutCookieInput(out, slot, 4);
  *out = index;
  CryptoPP::SipHash<2, 4, false> mac(mSecret.data(), mSecret.size());
  mac.Update(input.data(), input.size());
  std::uint64_t value = 0;
  std::uint8_t digest[8];
  mac.Final(digest);
  for (int i = 7; i >= 0; --i) value = value << 8 | digest[i];  // little-endian, as SipHash defines it
  return value;
}

std::uint16_t TCPSynCookies::RoundMss(std::uint16_t peerMss) {
  std::size_t index = MssValues.size() - 1;
  while (index > 0 && MssValues[index] > peerMss) --index;
  return MssValues[index];
}

// The MSS index rides in the low three bits, masked by a hash without it so that the ISN shows
// no pattern; 29 bits of a hash over everything, the index included, authenticate the cookie.
std::uint32_t TCPSynCookies::make(const TCPSessionKey& key, std::uint32_t peerIsn, std::uint16_t peerMss,
                                  TimePoint now) {
  const std::uint32_t slot = SlotOf(now);
  mMade = true;
  mLastSlot = slot;
  const std::uint16_t mss = RoundMss(peerMss);
  const auto index =
      static_cast<std::uint8_t>(std::find(MssValues.begin(), MssValues.end(), mss) - MssValues.begin());
  const auto mask = static_cast<std::uint32_t>(hash(key, peerIsn, slot, MaskInput));
  const auto tag = static_cast<std::uint32_t>(hash(key, peerIsn, slot, index) >> 32);
  return (tag & ~CookieIndexBits) | ((mask + index) & CookieIndexBits);
}

boost::optional<std::uint16_t> TCPSynCookies::check(const TCPSessionKey& key, std::uint32_t peerIsn,
                                                    std::uint32_t cookie, TimePoint now) const {
  const std::uint32_t slot = SlotOf(now);
  // Without a flood no ACK can be a cookie: none is tried then.
  if (!mMade || (slot != mLastSlot && slot != mLastSlot + 1)) return boost::none;
  for (const std::uint32_t candidate : {slot, slot - 1}) {
    const auto mask = static_cast<std::uint32_t>(hash(key, peerIsn, candidate, MaskInput));
    const auto index = static_cast<std::uint8_t>((cookie - mask) & CookieIndexBits);
    const auto tag = static_cast<std::uint32_t>(hash(key, peerIsn, candidate, index) >> 32);
    if ((cookie & ~CookieIndexBits) == (tag & ~CookieIndexBits)) return MssValues[index];
  }
  return boost::none;
}

}  // namespace Stack
}  // namespace Calverin
