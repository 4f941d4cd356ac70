#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Calverin {

// Closes the snapshot windows of length `interval` that have ended by `now`, in one step
// however many there are: the open window with its counts first (closeOpen(start)), then
// the idle windows after it (closeIdle(start)), of which only the newest `keep` are handed
// over, since a history of that capacity would drop the older ones anyway. Moves
// `windowEnd` past `now` and returns the number of windows that ended. Callers hold the
// lock that the packet threads share, so the work must not grow with the idle time.
template <typename CloseOpen, typename CloseIdle>
std::uint64_t CloseDueWindows(std::int64_t& windowEnd, std::int64_t interval, std::int64_t now, std::size_t keep,
                              CloseOpen&& closeOpen, CloseIdle&& closeIdle) {
  if (interval <= 0 || now < windowEnd) return 0;
  const std::uint64_t step = static_cast<std::uint64_t>(interval);
  const std::uint64_t due = (static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(windowEnd)) / step + 1;
  const std::uint64_t firstStart = static_cast<std::uint64_t>(windowEnd) - step;
  closeOpen(static_cast<std::int64_t>(firstStart));
  const std::uint64_t idle = due - 1;
  const std::uint64_t skipped = idle > keep ? idle - keep : 0;
  for (std::uint64_t k = skipped + 1; k <= idle; ++k) closeIdle(static_cast<std::int64_t>(firstStart + k * step));
  windowEnd = static_cast<std::int64_t>(static_cast<std::uint64_t>(windowEnd) + due * step);
  return due;
}

}  // namespace Calverin
