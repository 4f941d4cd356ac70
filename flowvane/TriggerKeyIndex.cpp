/*
 * Indexes triggers whose filters are either native filters on ports and transport protocol alone,
 * or IPv4 mask filters, so matching can look keys up instead of running each filter. Each filter
 * yields a key and a class of comparison fields. rebuild, run after every add or remove, groups
 * triggers by class. Within each class it builds a linearly probed table from key to a run of
 * trigger slots in mSlots. Slots are positions in mTriggers, and mFilters keeps the filters in
 * that same order.
 */
#include <Calverin/Engine/TriggerKeyIndex.h>

#include <Calverin/Engine/EraseListed.h>
#include <Calverin/Engine/NativeFilter.h>
#include <Calverin/Engine/Trigger.h>

#include <algorithm>
#include <cassert>
#include <tuple>

namespace Calverin {
namespace {

// A port filter must set at least one field and none outside kPortFields; any other field would be
// lost from its key.
const NativeFilter* PortFilter(const Filter& filter) {
  const auto* native = dynamic_cast<const NativeFilter*>(&filter);
  if (!native) return nullptr;
  const uint16_t fields = native->getFilterInfo().mFields;
  return fields != 0 && (fields & ~TriggerKeyIndex::kPortFields) == 0 ? native : nullptr;
}

}  // namespace

bool TriggerKeyIndex::IsIndexable(const Filter& filter) {
  // Flow-hash filters are refused even when their fields would fit, as the trigger group's hash
  // table takes them first.
  if (filter.hasFlowHash()) return false;
  return PortFilter(filter) != nullptr || dynamic_cast<const MaskFilter_IPv4*>(&filter) != nullptr;
}

TriggerKeyIndex::Key TriggerKeyIndex::FilterKey(const Filter& filter) {
  Key key;
  if (const NativeFilter* native = PortFilter(filter)) {
    const FilterInfo& info = native->getFilterInfo();
    // Source port goes to bits 16 to 31 and destination port to bits 0 to 15, with unset fields
    // left zero; for example, source 5000 and destination 80 give 0x13880050.
    if (info.mFields & FilterInfo::SourcePort) key.mWord[0] |= static_cast<uint64_t>(info.mSourcePort) << 16;
    if (info.mFields & FilterInfo::DestinationPort) key.mWord[0] |= info.mDestinationPort;
    if (info.mFields & FilterInfo::TransportProtocol) {
      // Only the UDP and TCP bits are kept, placed from bit 32 up, so other protocol bits cannot
      // split keys.
      key.mWord[0] |= static_cast<uint64_t>(info.mProtocols & (FilterInfo::UDP | FilterInfo::TCP)) << 32;
    }
    return key;
  }
  // Not a port filter, so for an indexable filter it must be a MaskFilter_IPv4.
  const auto& mask = static_cast<const MaskFilter_IPv4&>(filter);
  key.mWord[0] = mask.getValue()[0];
  key.mWord[1] = mask.getValue()[1];
  return key;
}

void TriggerKeyIndex::add(Trigger& trigger) {
  assert(IsIndexable(trigger.getFilter()) && "IsIndexable(trigger.getFilter())");
  assert(std::find(mTriggers.begin(), mTriggers.end(), &trigger) == mTriggers.end() &&
         "std::find(mTriggers.begin(), mTriggers.end(), &trigger) == mTriggers.end()");
  mTriggers.push_back(&trigger);
  // Every change rebuilds all classes and tables from mTriggers, so an add costs time in
  // proportion to all triggers.
  rebuild();
}

void TriggerKeyIndex::remove(Trigger& trigger) {
  EraseListed(mTriggers, &trigger);
  rebuild();
}

void TriggerKeyIndex::rebuild() {
  struct Item {
    KeyClass keys;  // the class's comparison only
    Key key;
    uint32_t slot;
    auto order() const {
      return std::make_tuple(keys.mKind, keys.mFields, keys.mMask[0], keys.mMask[1], keys.mLength);
    }
  };
  std::vector<Item> items;
  items.reserve(mTriggers.size());
  // Refilled in mTriggers order so that one slot number indexes both lists.
  mFilters.clear();
  for (Trigger* trigger : mTriggers) mFilters.push_back(&trigger->getFilter());
  for (uint32_t slot = 0; slot < mTriggers.size(); ++slot) {
    const Filter& filter = mTriggers[slot]->getFilter();
    Item item{KeyClass(), FilterKey(filter), slot};
    if (const NativeFilter* native = PortFilter(filter)) {
      item.keys.mKind = Kind::Ports;
      item.keys.mFields = native->getFilterInfo().mFields;
      if (item.keys.mFields & (FilterInfo::SourcePort | FilterInfo::DestinationPort)) {
        // A port match can only hold for UDP or TCP frames, so such a class requires one of those
        // flags.
        item.keys.mNeedsAny = PacketInfo::UDP | PacketInfo::TCP;
      }
    } else {
      const auto& mask = static_cast<const MaskFilter_IPv4&>(filter);
      item.keys.mKind = Kind::IPv4;
      item.keys.mMask[0] = mask.getMask()[0];
      item.keys.mMask[1] = mask.getMask()[1];
      item.keys.mLength = mask.getLength();
      item.keys.mExtent = mask.getExtent();
      item.keys.mNeedsTransport = mask.needsTransport();
      item.keys.mNeedsAny = PacketInfo::IPv4;
    }
    items.push_back(std::move(item));
  }
  // Classes side by side, within them the slots of one key, in the order the triggers came.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.order() != b.order()) return a.order() < b.order();
    const auto ka = std::make_tuple(a.key.mWord[0], a.key.mWord[1]);
    const auto kb = std::make_tuple(b.key.mWord[0], b.key.mWord[1]);
    if (ka != kb) return ka < kb;
    return a.slot < b.slot;
  });
  mClasses.clear();
  mSlots.clear();
  for (std::size_t first = 0; first < items.size();) {
    std::size_t last = first;
    std::size_t keys = 0;
    while (last < items.size() && items[last].order() == items[first].order()) {
      // Counts the distinct keys of the class; equal keys lie next to each other after the sort.
      if (last == first || !(items[last].key == items[last - 1].key)) ++keys;
      ++last;
    }
    KeyClass keyClass = items[first].keys;
    // At most half full, so that a probe ends soon on a free entry.
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < 2 * keys) ++bits;
    keyClass.mShift = 64 - bits;
    keyClass.mTable.assign(std::size_t{1} << bits, Entry());
    // mSlotsBegin to mSlotsEnd covers every slot of this class in mSlots.
    keyClass.mSlotsBegin = static_cast<uint32_t>(mSlots.size());
    const std::size_t mask = keyClass.mTable.size() - 1;
    for (std::size_t i = first; i < last;) {
      const Key key = items[i].key;
      const auto begin = static_cast<uint32_t>(mSlots.size());
      for (; i < last && items[i].key == key; ++i) mSlots.push_back(items[i].slot);
      std::size_t at = keyClass.slot_of(key);
      while (keyClass.mTable[at].mBegin != keyClass.mTable[at].mEnd) at = (at + 1) & mask;
      // The entry holds the key and the half-open range of its slots in mSlots.
      keyClass.mTable[at] = Entry{key, begin, static_cast<uint32_t>(mSlots.size())};
    }
    keyClass.mSlotsEnd = static_cast<uint32_t>(mSlots.size());
    mClasses.push_back(std::move(keyClass));
    first = last;
  }
}

}  // namespace Calverin
