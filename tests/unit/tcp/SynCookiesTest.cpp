// SYN cookies: what one carries and when it holds.
#include <Calverin/Stack/TCPSynCookies.h>

#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {
TCPSessionKey Key(std::uint16_t remotePort) {
  TCPSessionKey key;
  key.mRemotePort = remotePort;
  key.mLocalPort = 80;
  key.mRemoteAddress = IPAddress("198.18.0.1");
  key.mLocalAddress = IPAddress("198.18.0.2");
  return key;
}
const TCPSynCookies::TimePoint kSlotStart{std::chrono::seconds(1700000000)};
}  // namespace

TEST(SynCookiesTest, TheMssGoesDownToACookiesValue) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0, 48},       {48, 48},     {535, 48},     {536, 536},   {1219, 536},   {1220, 1220},  {1400, 1380},
      {1440, 1440},  {1452, 1440}, {1460, 1460},  {8959, 1460}, {9000, 8960},  {65534, 8960}, {65535, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(TCPSynCookies::RoundMss(c.first), c.second) << c.first;
}

TEST(SynCookiesTest, ACookieCarriesItsMssAndHoldsForItsSlotAndTheNext) {
  TCPSynCookies cookies;
  const auto slot = TCPSynCookies::SlotLength;
  EXPECT_FALSE(cookies.check(Key(1000), 5000, 0, kSlotStart));
  for (const std::uint16_t mss : TCPSynCookies::MssValues) {
    const std::uint32_t cookie = cookies.make(Key(1000), 5000, mss, kSlotStart);
    EXPECT_EQ(cookies.check(Key(1000), 5000, cookie, kSlotStart), mss);
    EXPECT_EQ(cookies.check(Key(1000), 5000, cookie, kSlotStart + 2 * slot - std::chrono::seconds(1)), mss);
    EXPECT_FALSE(cookies.check(Key(1001), 5000, cookie, kSlotStart));
    EXPECT_FALSE(cookies.check(Key(1000), 5001, cookie, kSlotStart));
    EXPECT_FALSE(cookies.check(Key(1000), 5000, cookie ^ 0x80000000u, kSlotStart));
    // Nor does a neighbour, whose low bits would name another MSS.
    for (std::uint32_t delta = 1; delta < 8; ++delta) {
      EXPECT_FALSE(cookies.check(Key(1000), 5000, cookie + delta, kSlotStart)) << delta;
      EXPECT_FALSE(cookies.check(Key(1000), 5000, cookie - delta, kSlotStart)) << delta;
    }
  }
  const std::uint32_t old = cookies.make(Key(1000), 5000, 1460, kSlotStart);
  // Two slots on the cookie no longer holds, even while newer cookies are being made.
  cookies.make(Key(2000), 5000, 1460, kSlotStart + 2 * slot);
  EXPECT_FALSE(cookies.check(Key(1000), 5000, old, kSlotStart + 2 * slot));
  // Each layer draws a secret of its own.
  TCPSynCookies other;
  EXPECT_NE(other.make(Key(1000), 5000, 1460, kSlotStart), old);
}
