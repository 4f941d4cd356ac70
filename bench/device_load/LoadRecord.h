#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Calverin {
namespace Bench {

// What the contacts due in the measured window saw; one per event loop, merged at the end.
struct LoadRecord {
  std::uint64_t begun = 0;
  std::vector<std::int64_t> latencies;  // ns from connecting to the whole reply, answered contacts
  std::vector<std::int64_t> lags;       // ns a contact began after it was due (the generator's own delay)
  std::map<std::string, std::uint64_t> errors;

  void merge(const LoadRecord& other);
};

// The p-th percentile (0 to 100) of values, reordered in place; 0 when there are none.
std::int64_t percentile(std::vector<std::int64_t>& values, double p);

}  // namespace Bench
}  // namespace Calverin
