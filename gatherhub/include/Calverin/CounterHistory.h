#pragma once

#include <utility>
#include <vector>

namespace Calverin {

// Hands a test object's history out whole; the object keeps only a copy of its last
// map, so that its current counters stay readable.
template <typename Map>
std::vector<Map> TakeHistoryKeepingLast(std::vector<Map>& history) {
  std::vector<Map> taken;
  taken.swap(history);
  if (!taken.empty()) history.push_back(taken.back());
  return taken;
}

}  // namespace Calverin
