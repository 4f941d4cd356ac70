#pragma once

#include <Calverin/Stack/IPv4Decoder.h>
#include <Calverin/Stack/IPv4PacketReassembler.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Calverin {
namespace Stack {

// The datagrams one IPv4 session is collecting, by identification. It never grows past
// MaxInProgress + 1 entries: a new identification arriving while more than MaxInProgress
// datagrams are in progress discards all of them first. There is no reassembly timer.
class IPv4ReassemblyTable {
 public:
  static constexpr std::size_t MaxInProgress = 10;

  enum class Result {
    Pending,    // no datagram is whole yet (also for a fragment that could not be placed)
    Complete,   // the datagram is whole and may be taken out
    Discarded,  // the fragment contradicted its datagram, which was dropped
  };

  // Files a received fragment whose header the receive path has validated.
  Result registerFragment(const IPv4Decoder& fragment);

  // Takes a complete datagram out of the table. Throws std::logic_error for an unknown
  // identification or a datagram still missing fragments.
  std::vector<std::uint8_t> getCompletePacket(std::uint16_t id);

  std::size_t size() const { return mReassemblers.size(); }
  bool contains(std::uint16_t id) const { return mReassemblers.count(id) != 0; }
  void clear() { mReassemblers.clear(); }

 private:
  std::map<std::uint16_t, std::shared_ptr<IPv4PacketReassembler>> mReassemblers;
};

}  // namespace Stack
}  // namespace Calverin
