// Address resolution with the pending table full: a new next hop is turned away at once
// (ResolutionRefused, counted and logged, no solicitation and no cache entry), while known
// neighbours and next hops in progress are served; an answer or a timeout gives the place back.
#include "NDLayerBed.h"

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <cstdio>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;
using namespace std::chrono_literals;

// A namespace of its own: the folder's tests are compiled together.
namespace nd_pending_resolutions {
namespace {

constexpr std::size_t kMaxHops = IPv6Protocol::Pending::MaxAddresses;

// On-link next hops nobody answers for.
IPv6Address Silent(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "fe80::1:%zx", i + 1);
  return IP6(text);
}

void Fill(NDLayerBed& bed, Internal in) {
  for (std::size_t i = 0; i < kMaxHops; ++i)
    bed.mIPv6->resolve(in, Silent(i), [](Internal, std::future<MACAddress>) {});
}

std::size_t SolicitationsFor(NDLayerBed& bed, const IPv6Address& target) {
  std::size_t n = 0;
  for (const SentND& ns : SentOfType(bed, 135)) n += ns.target() == target;
  return n;
}

}  // namespace

TEST(PendingResolutions, AFullTableRefusesNewNextHopsAndServesTheOthers) {
  LogCapture log(Logging::WARNING);
  IPv6Protocol::GetRefusalLog().reset();
  NDLayerBed bed(1000ms);
  const IPv6Address known = IP6("fe80::99");
  const MACAddress knownMAC({0x02, 0, 0, 0, 0, 0x99});
  const IPv6Address refused = IP6("fe80::2:1");
  const MACAddress answerMAC({0x02, 0, 0, 0, 0x01, 0x01});
  auto [knownFirst, learn] = Record<MACAddress>();
  bed.run([&, learn = learn](Internal in) { bed.mIPv6->resolve(in, known, learn); });
  bed.answer(known, knownMAC);
  ASSERT_EQ(knownFirst->value, knownMAC);
  auto [turnedAway, refusedCallback] = Record<MACAddress>();
  auto [joined, joinCallback] = Record<MACAddress>();
  auto [cached, cachedCallback] = Record<MACAddress>();
  bed.run([&, a = refusedCallback, b = joinCallback, c = cachedCallback](Internal in) {
    Fill(bed, in);
    EXPECT_EQ(bed.mIPv6->getPendingResolutions(in).size(), kMaxHops);
    bed.mIPv6->resolve(in, refused, a);
    bed.mIPv6->resolve(in, Silent(0), b);
    bed.mIPv6->resolve(in, known, c);
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, refused), Unfound);
    EXPECT_EQ(bed.mIPv6->getPendingResolutions(in).counters().mRefusedAddresses, 1u);
  });
  EXPECT_EQ(turnedAway->calls, 1);
  EXPECT_EQ(turnedAway->error, "ResolutionRefused");
  EXPECT_EQ(turnedAway->argument, refused.toString());
  EXPECT_EQ(SolicitationsFor(bed, refused), 0u);
  EXPECT_TRUE(log.containsSubstring("Not resolving " + refused.toString() + ": 4096 next hops are being resolved"));
  EXPECT_EQ(cached->value, knownMAC);
  EXPECT_EQ(joined->calls, 0);
  // An answer ends its resolution and gives its place to the next new next hop.
  bed.answer(Silent(0), answerMAC);
  EXPECT_EQ(joined->value, answerMAC);
  bed.run([&](Internal in) {
    EXPECT_EQ(bed.mIPv6->getPendingResolutions(in).size(), kMaxHops - 1);
    bed.mIPv6->resolve(in, refused, [](Internal, std::future<MACAddress>) {});
    EXPECT_TRUE(bed.mIPv6->isResolving(in, refused));
  });
  EXPECT_EQ(SolicitationsFor(bed, refused), 1u);
}

TEST(PendingResolutions, ATimedOutResolutionGivesItsPlaceBack) {
  NDLayerBed bed;
  bed.run([&](Internal in) { Fill(bed, in); });
  ASSERT_TRUE(WaitFor([&] { return bed.run([&](Internal in) { return bed.mIPv6->getPendingResolutions(in).size(); }) == 0; },
                      30s));
  auto [later, callback] = Record<MACAddress>();
  bed.run([&, callback = callback](Internal in) {
    bed.mIPv6->resolve(in, IP6("fe80::2:1"), callback);
    EXPECT_TRUE(bed.mIPv6->isResolving(in, IP6("fe80::2:1")));
    EXPECT_EQ(bed.mIPv6->getPendingResolutions(in).counters().mRefusedAddresses, 0u);
    // The cache lets go of the failed next hops too.
    EXPECT_LE(bed.mIPv6->getNeighborCache(in).size(), 1u);
  });
  EXPECT_EQ(later->calls, 0);
}

}  // namespace nd_pending_resolutions
