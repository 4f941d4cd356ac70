/*
 * Appends a copy of a packet's bytes to the segment's buffer and records the packet with its data
 * pointer moved to that copy.
 */
#include <Calverin/Engine/RxSegment.h>

#include <cstring>

namespace Calverin {

void RxSegment::add(const RxPacket& packet) {
  uint8_t* copy = mBuffer.get() + mFill;
  std::memcpy(copy, packet.mData, packet.mLength);
  mFill += packet.mLength;
  RxPacket entry = packet;
  entry.mData = copy;
  mGroup.add(entry);
}

}  // namespace Calverin
