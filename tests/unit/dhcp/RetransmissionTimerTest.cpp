#include <Calverin/Stack/RetransmissionTimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

using namespace std::chrono_literals;
using Time::RetransmissionPolicy;
using Time::RetransmissionTimer;

namespace {

const RetransmissionPolicy kFixed;
const RetransmissionPolicy kExponential(RetransmissionPolicy::ExponentialBackoff);
const RetransmissionPolicy kRandomExponential(RetransmissionPolicy::Randomize | RetransmissionPolicy::ExponentialBackoff);

// The timeouts an owner waits, one per transmission, until the timer refuses (at most `cap`).
std::vector<std::uint64_t> Waits(RetransmissionTimer timer, std::size_t cap = 100) {
  std::vector<std::uint64_t> waits;
  timer.resetRetransmissionTimer();
  while (timer.isRetransmissionAllowed() && waits.size() < cap) {
    waits.push_back(timer.getTimeout());
    timer.updateRetransmissionParameters();
  }
  return waits;
}

}  // namespace

TEST(RetransmissionTimer, TransmissionCountsAndTimeouts) {
  struct Case {
    const char* name;
    RetransmissionTimer timer;
    std::vector<std::uint64_t> waits;
  };
  const std::vector<Case> cases = {
      {"no retransmission: one send", RetransmissionTimer(1s, 1s, 0, 0ns, kFixed, 2.0), {1000}},
      // What a setting of -1 becomes: N + 1 wraps to 0, so nothing may be sent at all.
      {"retries 4294967295: none", RetransmissionTimer(1s, 1s, 4294967295u, 0ns, kFixed, 2.0), {}},
      {"fixed: six sends 1 s apart", RetransmissionTimer(1s, 1s, 5, 0ns, kFixed, 2.0),
       {1000, 1000, 1000, 1000, 1000, 1000}},
      {"without back-off every later wait is the maximum", RetransmissionTimer(1s, 5s, 3, 0ns, kFixed, 2.0),
       {1000, 5000, 5000, 5000}},
      {"exponential up to 64 s", RetransmissionTimer(1s, 64s, 8, 0ns, kExponential, 2.0),
       {1000, 2000, 4000, 8000, 16000, 32000, 64000, 64000, 64000}},
      {"a maximum below the initial timeout caps at once", RetransmissionTimer(4s, 3s, 2, 0ns, kExponential, 2.0),
       {4000, 3000, 3000}},
      // Durations are kept in whole milliseconds, rounded up.
      {"1500000 ns is 2 ms", RetransmissionTimer(1500000ns, 1500000ns, 1, 0ns, kFixed, 2.0), {2, 2}},
      {"1 ns is 1 ms", RetransmissionTimer(1ns, 1000000ns, 1, 0ns, kFixed, 2.0), {1, 1}},
      {"1000001 ns is 2 ms", RetransmissionTimer(1000001ns, 1000001ns, 0, 0ns, kFixed, 2.0), {2}},
      // A maximum of 0 is no cap: doubling without end, or the initial timeout throughout.
      {"exponential without a cap", RetransmissionTimer(1s, 0ns, 5, 0ns, kExponential, 2.0),
       {1000, 2000, 4000, 8000, 16000, 32000}},
      {"fixed without a cap", RetransmissionTimer(1s, 0ns, 3, 0ns, kFixed, 2.0), {1000, 1000, 1000, 1000}},
  };
  for (const Case& c : cases) EXPECT_EQ(Waits(c.timer), c.waits) << c.name;
}

TEST(RetransmissionTimer, RandomisedFactorsStayInTheirRanges) {
  RetransmissionTimer timer(1s, 64s, 5, 0ns, kRandomExponential, 2.0);
  for (int round = 0; round < 200; ++round) {
    timer.resetRetransmissionTimer();
    EXPECT_GE(timer.getTimeout(), 900u);
    EXPECT_LE(timer.getTimeout(), 1100u);
    timer.updateRetransmissionParameters();  // base 2 s: 0.9 to 1.1
    EXPECT_GE(timer.getTimeout(), 1800u);
    EXPECT_LE(timer.getTimeout(), 2200u);
  }
  // A base of 60 s under a 64 s cap (within 10 %) draws from 0.8 to 1.0.
  RetransmissionTimer nearCap(30s, 64s, 5, 0ns, kRandomExponential, 2.0);
  for (int round = 0; round < 200; ++round) {
    nearCap.resetRetransmissionTimer();
    nearCap.updateRetransmissionParameters();
    EXPECT_DOUBLE_EQ(nearCap.getBaseTimeout(), 60000.0);
    EXPECT_GE(nearCap.getTimeout(), 48000u);
    EXPECT_LE(nearCap.getTimeout(), 60000u);
  }
  EXPECT_GE(timer.InitialTimeout(), 900u);
}

TEST(RetransmissionTimer, DurationLimitAndElapsedTime) {
  RetransmissionTimer unlimited(1s, 1s, 3, 0ns, kFixed, 2.0);
  unlimited.resetRetransmissionTimer();
  EXPECT_TRUE(unlimited.Retransmit());
  EXPECT_EQ(unlimited.getElapsedTime(), 0);
  EXPECT_FALSE(unlimited.TimedOut());
  // 2500 ms allows transmissions while up to 2 whole seconds have passed: at once, yes.
  RetransmissionTimer limited(1s, 1s, 3, 2500ms, kFixed, 2.0);
  limited.resetRetransmissionTimer();
  EXPECT_TRUE(limited.isRetransmissionAllowed());
  EXPECT_EQ(limited.getMaximumDuration(), 2500);
}
