#pragma once

#include <Calverin/Engine/TxPacket.h>

#include <cstdint>

namespace Calverin {
namespace Testing {

// Buffers of a back end that builds runs of stream frames in place: a few copies of stream
// frames, each remembering the frame key it holds. A run of one key finds its frame there
// as an earlier run left it and writes only what changes.
class StagingBuffers {
 public:
  static constexpr unsigned kSize = 32;  // a whole run

  // Up to kSize buffers in a row, the ones that held another key given a copy of `frame`;
  // answers count (0 when count is above kSize).
  unsigned claim(const TxPacket& frame, uint64_t key, uint8_t** buffers, unsigned count) {
    if (count > kSize) return 0;
    mFirst = mNext;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned slot = (mFirst + i) % kSize;
      if (mKeys[slot] != key) {
        mSlots[slot].copyFrom(frame);
        mKeys[slot] = key;
      }
      buffers[i] = mSlots[slot].getData();
    }
    mNext = (mFirst + count) % kSize;
    return count;
  }
  // Buffer i of those claimed last.
  TxPacket& claimed(unsigned i) { return mSlots[(mFirst + i) % kSize]; }

 private:
  TxPacket mSlots[kSize];
  uint64_t mKeys[kSize] = {};
  unsigned mFirst = 0;
  unsigned mNext = 0;
};

}  // namespace Testing
}  // namespace Calverin
