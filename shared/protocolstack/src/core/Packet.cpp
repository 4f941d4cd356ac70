/*
 * Copies a packet into a fresh buffer, readies a buffer for reuse only when no other packet shares
 * it, and prints a packet as its size.
 */
#include <Calverin/Stack/Packet.h>

namespace Calverin {
namespace Stack {

Packet Packet::clone() const {
  Packet copy;
  if (!mPacketBuffer) return copy;
  copy.push_front(data(), size());
  copy.mPacketBuffer->mTimestamp = mPacketBuffer->mTimestamp;
  return copy;
}

bool Packet::recycle() const {
  if (!mPacketBuffer->unique()) return false;
  mPacketBuffer->prepare_for_reuse();
  return true;
}

std::ostream& operator<<(std::ostream& os, const Packet& packet) {
  return os << "Packet(" << packet.size() << ")";
}

}  // namespace Stack
}  // namespace Calverin
