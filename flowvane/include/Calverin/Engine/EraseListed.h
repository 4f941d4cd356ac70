#pragma once

#include <algorithm>
#include <cassert>
#include <vector>

namespace Calverin {

// Takes `item` out of `items`, which must hold it.
template <typename T, typename U>
void EraseListed(std::vector<T>& items, const U& item) {
  auto it = std::find(items.begin(), items.end(), item);
  assert(it != items.end() && "the item is listed");
  items.erase(it);
}

}  // namespace Calverin
