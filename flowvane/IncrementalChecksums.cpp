/*
 * Plans the incremental update of a frame's checksums when some of its byte regions are rewritten
 * before sending. prepare records where the layer-4 checksum and the IPv4 header checksum sit,
 * then notes for each region which of them it changes and at which byte parity. It returns false
 * as soon as a region cannot be handled this way; mRegions then holds only the regions checked
 * before that one.
 */
#include <Calverin/Engine/IncrementalChecksums.h>

#include <Calverin/Engine/TxPacket.h>

namespace Calverin {
namespace {

bool Within(unsigned begin, unsigned end, unsigned from, unsigned to) { return begin >= from && end <= to; }
bool Apart(unsigned begin, unsigned end, unsigned from, unsigned to) { return end <= from || begin >= to; }

}  // namespace

bool IncrementalChecksums::prepare(const TxPacket& frame, const std::vector<Region>& regions) {
  mRegions.clear();
  const PacketInfo& info = frame.getPacketInfo();
  const unsigned size = frame.getSize();
  const unsigned l3 = info.mL3Offset, l4 = info.mL4Offset;
  const uint8_t* data = frame.getData();
  const uint8_t enabled = frame.getEnabledOffloadFlags();
  // The checksums the frame keeps, as the full computation would find them.
  const bool l4Kept = (enabled & OffloadFlags_L4Checksum) && (info.isUDP() || info.isTCP()) &&
                      (info.isIPv4() || info.isIPv6()) && l4 < size && l3 < size &&
                      size - l4 >= (info.isUDP() ? 8u : 20u);
  const bool l3Kept = (enabled & OffloadFlags_IPv4Checksum) && info.isIPv4() && l4 <= size;
  const unsigned l4Field = l4 + (info.isUDP() ? 6u : 16u);
  // The IPv4 header length is the low nibble of its first byte in 32-bit words: 0x45 gives 20
  // bytes.
  const unsigned headerEnd = l3Kept ? l3 + (data[l3] & 0x0Fu) * 4 : 0;
  if (headerEnd > size) return false;
  mChecksums[L4] = Checksum{static_cast<uint16_t>(l4Field), info.isUDP(), OffloadFlags_L4Checksum};
  mChecksums[L3] = Checksum{static_cast<uint16_t>(l3 + 10), false, OffloadFlags_IPv4Checksum};
  // The pseudo-header's addresses and protocol count in the layer-4 checksum.
  const unsigned addressFrom = l3 + (info.isIPv4() ? 12u : 8u);
  const unsigned addressTo = l3 + (info.isIPv4() ? 20u : 40u);
  const unsigned protocol = l3 + (info.isIPv4() ? 9u : 6u);
  for (const Region& region : regions) {
    const unsigned begin = region.offset, end = region.offset + region.length;
    // Regions are at most 8 bytes long and lie wholly inside the frame.
    if (region.length > 8 || end > size) return false;
    Planned planned;
    planned.region = region;
    const auto affects = [&](Target target, unsigned base) {
      planned.route.targets |= 1u << target;
      // The slot pairs the target with the region's parity inside 16-bit words. For example, a
      // region at l4 + 5 for L4 (target 1) gets slot 2 * 1 + 1 = 3.
      planned.route.slots[target] = static_cast<uint8_t>(2 * target + ((begin - base) & 1));
    };
    if (l4Kept && region.length != 0) {
      if (Within(begin, end, l4, size) && Apart(begin, end, l4Field, l4Field + 2)) {
        affects(L4, l4);
      } else if (Within(begin, end, addressFrom, addressTo)) {
        affects(L4, l3);
      } else if (!(Apart(begin, end, l4, size) && Apart(begin, end, addressFrom, addressTo) &&
                   Apart(begin, end, protocol, protocol + 1))) {
        // The region overlaps the checksummed area only in part, or overlaps the checksum field
        // itself, the pseudo-header addresses or the protocol byte, so no incremental plan exists.
        return false;
      }
    }
    if (l3Kept && region.length != 0 && !Apart(begin, end, l3, headerEnd)) {
      // A region touching the IPv4 header must lie wholly inside it and miss bytes 10 and 11,
      // where the checksum itself is.
      if (!Within(begin, end, l3, headerEnd) || !Apart(begin, end, l3 + 10, l3 + 12)) return false;
      affects(L3, l3);
    }
    mRegions.push_back(planned);
  }
  return true;
}

}  // namespace Calverin
