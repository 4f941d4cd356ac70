#pragma once

#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/FilterInfo.h>
#include <Calverin/Engine/MaskFilter_IPv4.h>
#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Engine/RxPacketGroup.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Calverin {

class Trigger;

// Triggers without flow hash whose filter compares fixed fields only, indexed
// by those fields: the transport protocol and ports ("udp dst port 53"), or
// the masked IPv4 fields of an IPv4 filter ("ip src 10.0.0.1 and udp dst
// port 53"). One look-up per frame and kind of comparison finds the triggers
// the frame matches, however many there are: a frame matches such a filter
// exactly when its key equals the filter's. Frames with IPv4 header options
// ask the IPv4 filters themselves. Rebuilt whenever a trigger comes or goes,
// which happens only under the queue's RxLock.
class TriggerKeyIndex {
 public:
  static constexpr uint16_t kPortFields =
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
    for (const KeyClass& keys : mClasses) {
      if (keys.mNeedsAny != 0 && !(group.getFlags() & keys.mNeedsAny)) continue;
      for (const RxPacket& entry : group) {
        Key key;
        switch (keys.key_of(entry, key)) {
          case Found::None:
            continue;
          case Found::AskFilters:
            ask_filters(keys, entry, visit);
            continue;
          case Found::Key:
            break;
        }
        const Entry* found = keys.find(key);
        if (!found) continue;
        for (uint32_t i = found->mBegin; i != found->mEnd; ++i) visit(mSlots[i], entry);
      }
    }
  }

 private:
  enum class Kind : uint8_t { Ports, IPv4 };
  enum class Found { None, AskFilters, Key };
  struct Key {
    uint64_t mWord[2] = {0, 0};
    bool operator==(const Key& other) const { return mWord[0] == other.mWord[0] && mWord[1] == other.mWord[1]; }
  };
  struct Entry {
    Key mKey;
    uint32_t mBegin = 0;
    uint32_t mEnd = 0;  // mBegin == mEnd: unused
  };
  // The filters that compare one set of fields (ports) or one mask (IPv4).
  struct KeyClass {
    Kind mKind = Kind::Ports;
    uint16_t mFields = 0;     // Ports
    uint64_t mMask[2] = {0, 0};  // IPv4, with the rest of its comparison:
    uint32_t mLength = 0;
    uint32_t mExtent = 0;
    bool mNeedsTransport = false;
    uint16_t mNeedsAny = 0;  // a group without any of these flags has no frame to match
    uint32_t mSlotsBegin = 0;  // the class's slots in mSlots
    uint32_t mSlotsEnd = 0;
    unsigned mShift = 63;
    std::vector<Entry> mTable;  // open addressing, a power of two long

    Found key_of(const RxPacket& entry, Key& key) const {
      const PacketInfo& info = entry.mPacketInfo;
      const uint16_t transport = info.mFlags & (PacketInfo::UDP | PacketInfo::TCP);
      if (mKind == Kind::IPv4) {
        if (!(info.mFlags & PacketInfo::IPv4)) return Found::None;
        if (info.mFlags & PacketInfo::IPv4Options) return Found::AskFilters;
        if (mNeedsTransport && !transport) return Found::None;
        if (mLength != 0 && entry.mLength != mLength) return Found::None;
        if (entry.mLength < info.mL3Offset + mExtent) return Found::None;
        MaskFilter_IPv4::LoadFields(entry.mData, entry.mLength, info.mL3Offset, key.mWord);
        key.mWord[0] &= mMask[0];
        key.mWord[1] &= mMask[1];
        return Found::Key;
      }
      if (mFields & (FilterInfo::SourcePort | FilterInfo::DestinationPort)) {
        const unsigned l4 = info.mL4Offset;
        if (!transport || static_cast<int64_t>(entry.mLength) - l4 < 4) return Found::None;
        uint16_t source;
        uint16_t destination;
        std::memcpy(&source, entry.mData + l4, 2);
        std::memcpy(&destination, entry.mData + l4 + 2, 2);
        if (mFields & FilterInfo::SourcePort) key.mWord[0] |= static_cast<uint64_t>(source) << 16;
        if (mFields & FilterInfo::DestinationPort) key.mWord[0] |= destination;
      }
      if (mFields & FilterInfo::TransportProtocol) key.mWord[0] |= static_cast<uint64_t>(transport) << 32;
      return Found::Key;
    }
    const Entry* find(const Key& key) const {
      const std::size_t mask = mTable.size() - 1;
      for (std::size_t at = slot_of(key);; at = (at + 1) & mask) {
        const Entry& e = mTable[at];
        if (e.mBegin == e.mEnd) return nullptr;
        if (e.mKey == key) return &e;
      }
    }
    std::size_t slot_of(const Key& key) const {
      const uint64_t mixed = (key.mWord[0] ^ (key.mWord[1] * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
      return static_cast<std::size_t>(mixed >> mShift);
    }
  };

  template <typename Visit>
  void ask_filters(const KeyClass& keys, const RxPacket& entry, Visit& visit) const {
    for (uint32_t i = keys.mSlotsBegin; i != keys.mSlotsEnd; ++i) {
      if (mFilters[mSlots[i]]->match(entry.mData, entry.mLength, entry.mPacketInfo)) visit(mSlots[i], entry);
    }
  }

  static Key FilterKey(const Filter& filter);

  void rebuild();

  std::vector<Trigger*> mTriggers;
  std::vector<const Filter*> mFilters;  // the triggers' filters, fixed while they are attached
  std::vector<KeyClass> mClasses;
  std::vector<uint32_t> mSlots;  // trigger slots by class, those of one key side by side
};

}  // namespace Calverin

