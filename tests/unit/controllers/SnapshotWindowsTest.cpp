/*
 * Checks CloseDueWindows, which closes every counter window that has ended by now in one step,
 * against a plain loop that closes them one at a time into a boost::circular_buffer. The first
 * callback gets the window holding the open count, the second each later empty window, and the
 * return value is the number of windows due. A ring of fixed capacity keeps only the newest
 * windows, so after a long idle time the one-step version makes far fewer callbacks than windows
 * due.
 */
#include <Calverin/Engine/SnapshotWindows.h>

#include <gtest/gtest.h>

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace Calverin {
namespace {

// A history as the counters keep it: (window start, frames) of each closed window.
using Ring = boost::circular_buffer<std::pair<std::int64_t, int>>;

// The window-by-window loop that the one-step closing must match.
void CloseOneByOne(std::int64_t& end, std::int64_t interval, std::int64_t now, int& open, Ring& ring) {
  // Each pass records the window that ended at end with the open count, then starts an empty one;
  // now equal to end already closes a window.
  while (now >= end) {
    ring.push_back({end - interval, open});
    open = 0;
    end += interval;
  }
}

struct Case {
  std::int64_t interval;
  std::int64_t elapsed;  // past the open window's end
  std::size_t capacity;
};

TEST(SnapshotWindowsTest, OneStepClosingMatchesTheWindowByWindowLoop) {
  const std::vector<Case> cases = {
      {10, -1, 6}, {10, 0, 6}, {10, 9, 6}, {10, 10, 6}, {10, 55, 6}, {10, 60, 6},
      {10, 61, 6},   {7, 1000, 6}, {10, 25, 0}, {10, 25, 1}, {1, 12, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.interval << " " << c.elapsed << " " << c.capacity);
    const std::int64_t start = 1000;
    std::int64_t loopEnd = start, stepEnd = start;
    int loopOpen = 5, stepOpen = 5;
    Ring loopRing(c.capacity), stepRing(c.capacity);
    const std::int64_t now = start + c.elapsed;
    CloseOneByOne(loopEnd, c.interval, now, loopOpen, loopRing);
    const std::uint64_t due = CloseDueWindows(
        stepEnd, c.interval, now, stepRing.capacity(),
        [&](std::int64_t windowStart) {
          stepRing.push_back({windowStart, stepOpen});
          stepOpen = 0;
        },
        [&](std::int64_t windowStart) { stepRing.push_back({windowStart, 0}); });
    EXPECT_EQ(stepEnd, loopEnd);
    EXPECT_EQ(stepOpen, loopOpen);
    using Windows = std::vector<std::pair<std::int64_t, int>>;
    EXPECT_EQ(Windows(stepRing.begin(), stepRing.end()), Windows(loopRing.begin(), loopRing.end()));
    // For interval 10 and elapsed 25 from 1000: windows start 990, 1000 and 1010, end moves to
    // 1030, and 25 / 10 + 1 = 3 are due.
    EXPECT_EQ(due, c.elapsed < 0 ? 0u : static_cast<std::uint64_t>(c.elapsed / c.interval + 1));
  }
}

TEST(SnapshotWindowsTest, LongIdleTimeWithTinyIntervalCostsOnlyTheKeptWindows) {
  const std::int64_t interval = 1000;  // 1 us
  const std::int64_t start = 1'700'000'000'000'000'000;
  std::int64_t end = start;
  std::size_t calls = 0;
  std::int64_t lastStart = 0;
  const std::int64_t now = start + 10'000'000'000;  // 10 s later
  const std::uint64_t due = CloseDueWindows(
      end, interval, now, 6, [&](std::int64_t) { ++calls; },
      [&](std::int64_t windowStart) {
        ++calls;
        lastStart = windowStart;
      });
  // 10 s / 1 us = 10,000,000 intervals, plus the window ending at start, makes 10,000,001 due, yet
  // only seven callbacks are made for a capacity of 6.
  EXPECT_EQ(due, 10'000'001u);
  EXPECT_EQ(calls, 7u);
  // end stays on the interval grid: start + 10,000,001 x 1000 = now + 1000.
  EXPECT_EQ(end, now + interval);
  EXPECT_EQ(lastStart, now - interval);  // the newest closed window ended at `now`
}

}  // namespace
}  // namespace Calverin
