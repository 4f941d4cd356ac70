#pragma once

#include <Calverin/FilterInfo.h>
#include <Calverin/PacketInfo.h>
#include <Calverin/RxPacketGroup.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Calverin {

class Filter;
class Trigger;

// Triggers whose filter compares nothing but the transport protocol and the
// ports ("udp dst port 53", "tcp src port 1 and tcp dst port 2"), indexed by
// those fields: one look-up per frame and kind of filter finds the triggers
// the frame matches, however many there are. A frame matches such a filter
// exactly when its key equals the filter's. Rebuilt whenever a trigger comes
// or goes, which happens only under the queue's RxLock.
class TriggerKeyIndex {
 public:
  static constexpr uint16_t kKeyFields =
      FilterInfo::TransportProtocol | FilterInfo::SourcePort | FilterInfo::DestinationPort;

  static bool IsIndexable(const Filter& filter);

  void add(Trigger& trigger);
  void remove(Trigger& trigger);
  bool empty() const { return mTriggers.empty(); }
  std::size_t size() const { return mTriggers.size(); }
  Trigger& at(std::size_t slot) const { return *mTriggers[slot]; }

  // Calls visit(slot, entry) for every entry of the group and every trigger
  // whose filter it matches; a trigger sees its entries in group order.
  template <typename Visit>
  void for_each_match(const RxPacketGroup& group, Visit visit) const {
    if (mNeedTransport && !(group.getFlags() & (PacketInfo::UDP | PacketInfo::TCP))) return;
    for (const KeyClass& keys : mClasses) {
      for (const RxPacket& entry : group) {
        uint64_t key;
        if (!FrameKey(entry, keys.mFields, key)) continue;
        const Entry* found = keys.find(key);
        if (!found) continue;
        for (uint32_t i = found->mBegin; i != found->mEnd; ++i) visit(mSlots[i], entry);
      }
    }
  }

 private:
  struct Entry {
    uint64_t mKey = 0;
    uint32_t mBegin = 0;
    uint32_t mEnd = 0;  // mBegin == mEnd: unused
  };
  // The filters that compare one set of the key fields.
  struct KeyClass {
    uint16_t mFields = 0;
    unsigned mShift = 63;
    std::vector<Entry> mTable;  // open addressing, a power of two long

    const Entry* find(uint64_t key) const {
      const std::size_t mask = mTable.size() - 1;
      for (std::size_t at = Slot(key); ; at = (at + 1) & mask) {
        const Entry& e = mTable[at];
        if (e.mBegin == e.mEnd) return nullptr;
        if (e.mKey == key) return &e;
      }
    }
    std::size_t Slot(uint64_t key) const {
      return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> mShift);
    }
  };

  // The frame's key for a class, false when no filter of the class can match it.
  static bool FrameKey(const RxPacket& entry, uint16_t fields, uint64_t& key) {
    const uint16_t transport = entry.mPacketInfo.mFlags & (PacketInfo::UDP | PacketInfo::TCP);
    uint64_t value = 0;
    if (fields & (FilterInfo::SourcePort | FilterInfo::DestinationPort)) {
      const unsigned l4 = entry.mPacketInfo.mL4Offset;
      if (!transport || static_cast<int64_t>(entry.mLength) - l4 < 4) return false;
      uint16_t source;
      uint16_t destination;
      std::memcpy(&source, entry.mData + l4, 2);
      std::memcpy(&destination, entry.mData + l4 + 2, 2);
      if (fields & FilterInfo::SourcePort) value |= static_cast<uint64_t>(source) << 16;
      if (fields & FilterInfo::DestinationPort) value |= destination;
    }
    if (fields & FilterInfo::TransportProtocol) value |= static_cast<uint64_t>(transport) << 32;
    key = value;
    return true;
  }
  static uint64_t FilterKey(const FilterInfo& info);

  void rebuild();

  std::vector<Trigger*> mTriggers;
  std::vector<KeyClass> mClasses;
  std::vector<uint32_t> mSlots;  // trigger slots, those of one key side by side
  bool mNeedTransport = false;   // every class compares ports
};

}  // namespace Calverin
