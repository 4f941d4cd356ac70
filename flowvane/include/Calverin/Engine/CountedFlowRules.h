#pragma once

#include <map>

struct rte_flow;

namespace Calverin {

// Steering rules shared by all users of one key (a MAC address, a VLAN): the
// rule is made for the first user and destroyed with the last. A rule the
// device refused stays an entry without rule, so that the counts still match.
template <typename Key, typename Rule = rte_flow*>
class CountedFlowRules {
 public:
  struct Entry {
    Rule mFlow = nullptr;
    int mCount = 0;
  };
  enum class Removal { Unknown, Shared, Last };

  // Counts a user of `key`; for the first, `make()` gives its rule (nullptr when
  // it failed). False when the key already had users.
  template <typename Make>
  bool add(const Key& key, Make&& make) {
    Entry& entry = mEntries[key];
    if (entry.mCount++ >= 1) return false;
    entry.mFlow = make();
    return true;
  }

  // Lets a user of `key` go; with the last the rule goes to `destroy(rule)`.
  // `remaining` is the count of users left when they shared the rule.
  template <typename Destroy>
  Removal remove(const Key& key, Destroy&& destroy, int& remaining) {
    auto found = mEntries.find(key);
    if (found == mEntries.end() || found->second.mCount <= 0) {
      if (found != mEntries.end()) mEntries.erase(found);
      return Removal::Unknown;
    }
    Entry& entry = found->second;
    remaining = --entry.mCount;
    if (remaining > 0) return Removal::Shared;
    if (entry.mFlow) destroy(entry.mFlow);
    mEntries.erase(found);
    return Removal::Last;
  }

  const std::map<Key, Entry>& entries() const { return mEntries; }

 private:
  std::map<Key, Entry> mEntries;
};

}  // namespace Calverin
