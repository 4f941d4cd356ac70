#pragma once

#include <Calverin/Communication/StaticVector.h>

#include <utility>

namespace Calverin {
namespace Communication {

// Counters in the order they were added: keys in `first`, values in `second`.
// No lookup and no duplicate test; the producers add each counter once.
template <typename K, typename V, std::size_t N>
class StaticMap : public std::pair<StaticVector<K, N>, StaticVector<V, N>> {
 public:
  // Each half has its own capacity test.
  void add(const K& key, const V& value) {
    this->first.push_back(key);
    this->second.push_back(value);
  }
  std::size_t size() const { return this->first.size(); }
};

// LIST[keys, values].
template <typename K, typename V, std::size_t N>
RPC::RecursiveAttribute Pack(const StaticMap<K, V, N>& map) {
  return RPC::Detail::PackStruct(map.first, map.second);
}

}  // namespace Communication
}  // namespace Calverin
