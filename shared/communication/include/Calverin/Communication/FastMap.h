#pragma once

#include <Calverin/RPC/Pack.h>

#include <vector>

namespace Calverin {
namespace Communication {

// A growable map as two parallel vectors; keys keep their order of first use.
template <typename K, typename V>
class FastMap {
 public:
  // The value of `key`, appended as 0 on first use.
  V& operator[](const K& key) {
    for (std::size_t i = 0; i < mKeys.size(); ++i)
      if (mKeys[i] == key) return mValues[i];
    mKeys.push_back(key);
    mValues.push_back(V(0));
    return mValues.back();
  }

  std::vector<K> mKeys;
  std::vector<V> mValues;
};

// LIST[INT32 keys, values].
template <typename K, typename V>
RPC::RecursiveAttribute Pack(const FastMap<K, V>& map) {
  return RPC::Detail::PackStruct(map.mKeys, map.mValues);
}

}  // namespace Communication
}  // namespace Calverin
