#include <Calverin/Stack/IPv4ReassemblyTable.h>

#include <stdexcept>

namespace Calverin {
namespace Stack {

IPv4ReassemblyTable::Result IPv4ReassemblyTable::registerFragment(const IPv4Decoder& fragment) {
  // A table belongs to one session, whose key fixes source, destination and protocol (and the
  // TOS): the identification completes RFC 791's reassembly key.
  const std::uint16_t id = fragment.getIdentification();
  auto it = mReassemblers.find(id);
  if (it == mReassemblers.end()) {
    // A fragment that cannot be placed starts nothing (and discards nothing).
    if (!IPv4PacketReassembler::Fits(fragment)) return Result::Pending;
    if (mReassemblers.size() > MaxInProgress) mReassemblers.clear();
    it = mReassemblers.emplace(id, std::make_shared<IPv4PacketReassembler>(fragment)).first;
  } else if (it->second->addFragment(fragment) == IPv4PacketReassembler::AddResult::Conflict) {
    mReassemblers.erase(it);
    return Result::Discarded;
  }
  return it->second->isComplete() ? Result::Complete : Result::Pending;
}

std::vector<std::uint8_t> IPv4ReassemblyTable::getCompletePacket(std::uint16_t id) {
  auto it = mReassemblers.find(id);
  if (it == mReassemblers.end()) throw std::logic_error("Reassembly requested for an unknown fragment id.");
  if (!it->second->isComplete())
    throw std::logic_error("Reassembly requested while not all fragments have yet been received.");
  const auto reassembler = it->second;
  mReassemblers.erase(it);
  return reassembler->getCompletePacket();
}

}  // namespace Stack
}  // namespace Calverin
