#include <Calverin/TriggerKeyIndex.h>

#include <Calverin/NativeFilter.h>
#include <Calverin/Trigger.h>

#include <algorithm>
#include <cassert>

namespace Calverin {

bool TriggerKeyIndex::IsIndexable(const Filter& filter) {
  const auto* native = dynamic_cast<const NativeFilter*>(&filter);
  if (!native || filter.hasFlowHash()) return false;
  const uint16_t fields = native->getFilterInfo().mFields;
  return fields != 0 && (fields & ~kKeyFields) == 0;
}

uint64_t TriggerKeyIndex::FilterKey(const FilterInfo& info) {
  uint64_t value = 0;
  if (info.mFields & FilterInfo::SourcePort) value |= static_cast<uint64_t>(info.mSourcePort) << 16;
  if (info.mFields & FilterInfo::DestinationPort) value |= info.mDestinationPort;
  if (info.mFields & FilterInfo::TransportProtocol) {
    value |= static_cast<uint64_t>(info.mProtocols & (FilterInfo::UDP | FilterInfo::TCP)) << 32;
  }
  return value;
}

void TriggerKeyIndex::add(Trigger& trigger) {
  assert(IsIndexable(trigger.getFilter()) && "IsIndexable(trigger.getFilter())");
  assert(std::find(mTriggers.begin(), mTriggers.end(), &trigger) == mTriggers.end() &&
         "std::find(mTriggers.begin(), mTriggers.end(), &trigger) == mTriggers.end()");
  mTriggers.push_back(&trigger);
  rebuild();
}

void TriggerKeyIndex::remove(Trigger& trigger) {
  auto it = std::find(mTriggers.begin(), mTriggers.end(), &trigger);
  assert(it != mTriggers.end() && "it != mTriggers.end()");
  mTriggers.erase(it);
  rebuild();
}

void TriggerKeyIndex::rebuild() {
  struct Item {
    uint16_t fields;
    uint64_t key;
    uint32_t slot;
  };
  std::vector<Item> items;
  items.reserve(mTriggers.size());
  for (uint32_t slot = 0; slot < mTriggers.size(); ++slot) {
    const FilterInfo& info = static_cast<const NativeFilter&>(mTriggers[slot]->getFilter()).getFilterInfo();
    items.push_back({info.mFields, FilterKey(info), slot});
  }
  // Slots of one key side by side, in the order the triggers came.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.fields != b.fields) return a.fields < b.fields;
    if (a.key != b.key) return a.key < b.key;
    return a.slot < b.slot;
  });
  mClasses.clear();
  mSlots.clear();
  mNeedTransport = !items.empty();
  for (std::size_t first = 0; first < items.size();) {
    std::size_t last = first;
    std::size_t keys = 0;
    while (last < items.size() && items[last].fields == items[first].fields) {
      if (last == first || items[last].key != items[last - 1].key) ++keys;
      ++last;
    }
    KeyClass keyClass;
    keyClass.mFields = items[first].fields;
    if (!(keyClass.mFields & (FilterInfo::SourcePort | FilterInfo::DestinationPort))) mNeedTransport = false;
    // At most half full, so that a probe ends soon on a free entry.
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < 2 * keys) ++bits;
    keyClass.mShift = 64 - bits;
    keyClass.mTable.assign(std::size_t{1} << bits, Entry());
    const std::size_t mask = keyClass.mTable.size() - 1;
    for (std::size_t i = first; i < last;) {
      const uint64_t key = items[i].key;
      const auto begin = static_cast<uint32_t>(mSlots.size());
      for (; i < last && items[i].key == key; ++i) mSlots.push_back(items[i].slot);
      std::size_t at = keyClass.Slot(key);
      while (keyClass.mTable[at].mBegin != keyClass.mTable[at].mEnd) at = (at + 1) & mask;
      keyClass.mTable[at] = Entry{key, begin, static_cast<uint32_t>(mSlots.size())};
    }
    mClasses.push_back(std::move(keyClass));
    first = last;
  }
}

}  // namespace Calverin
