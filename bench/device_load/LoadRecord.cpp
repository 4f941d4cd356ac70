/*
 * Merges the records of the event loops and picks percentiles from their samples.
 */
#include "LoadRecord.h"

#include <algorithm>

namespace Calverin {
namespace Bench {

void LoadRecord::merge(const LoadRecord& other) {
  begun += other.begun;
  latencies.insert(latencies.end(), other.latencies.begin(), other.latencies.end());
  lags.insert(lags.end(), other.lags.begin(), other.lags.end());
  for (const auto& [text, count] : other.errors) errors[text] += count;
}

std::int64_t percentile(std::vector<std::int64_t>& values, double p) {
  if (values.empty()) return 0;
  // The rank is p% of the count, rounded down and capped at the last index. Of 10 values, p 50
  // gives index 5 and p 100 index 9. nth_element places just that element.
  const auto rank = std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
  return values[rank];
}

}  // namespace Bench
}  // namespace Calverin
