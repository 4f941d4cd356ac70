#include <Calverin/Stack/IPv4Fragmentation.h>

#include <Calverin/Stack/IPv4Header.h>

#include <Calverin/Stack/PacketBuffer.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

// The header length of a packet that starts with an IPv4 header, checked against its bytes.
unsigned CheckedHeaderLength(const std::vector<unsigned char>& packet) {
  if (packet.size() < sizeof(IPv4Header)) throw std::invalid_argument("IPv4 packet shorter than its header");
  const unsigned h = (packet[0] & 0x0f) * 4u;
  if (h < sizeof(IPv4Header) || h > packet.size())
    throw std::invalid_argument("IPv4 header length outside the packet");
  return h;
}

// The end of the bytes the header's total length covers, checked against the packet.
unsigned CheckedTotalLength(const std::vector<unsigned char>& packet, unsigned headerLength) {
  const unsigned total = unsigned(packet[2]) << 8 | packet[3];
  if (total < headerLength || total > packet.size())
    throw std::invalid_argument("IPv4 total length outside the packet");
  return total;
}

void WriteLengthFlagsAndChecksum(unsigned char* header, unsigned headerLength, unsigned totalLength,
                                 std::uint16_t flagsAndOffset) {
  header[2] = static_cast<unsigned char>(totalLength >> 8);
  header[3] = static_cast<unsigned char>(totalLength);
  header[6] = static_cast<unsigned char>(flagsAndOffset >> 8);
  header[7] = static_cast<unsigned char>(flagsAndOffset);
  header[10] = header[11] = 0;
  const std::uint16_t sum = CalculateIPv4HeaderChecksum(header, headerLength / 4);
  std::memcpy(header + 10, &sum, sizeof sum);
}

}  // namespace

std::uint16_t CalculateIPv4HeaderChecksum(const unsigned char* header, unsigned long words) {
  std::uint32_t sum = 0;
  for (unsigned long i = 0; i < words * 4; i += 2) sum += std::uint32_t(header[i]) << 8 | header[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return htons(static_cast<std::uint16_t>(~sum));
}

void FragmentIPv4Packet(const std::vector<unsigned char>& packet, unsigned int mtu,
                        std::vector<std::vector<unsigned char>>& outFragments) {
  const unsigned h = CheckedHeaderLength(packet);
  if (mtu <= h) throw std::logic_error("MTU <= Header Size!");
  const unsigned room = mtu - h;
  // Fragment offsets count 8-byte units (RFC 791 §3.1): every fragment but the last carries a
  // multiple of 8 bytes.
  const unsigned step = room & ~7u;
  const unsigned payload = CheckedTotalLength(packet, h) - h;
  // With less than 8 bytes of room only a payload that fits one fragment can be carried.
  if (step == 0 && payload >= room) throw std::logic_error("MTU too small to fragment");

  // The mask leaves no bit: flags and offset are written anew. A DF the datagram carried is
  // cleared instead of refusing to fragment (RFC 791 §3.2), and a datagram that is itself a
  // fragment starts again at offset 0.
  const std::uint16_t kept = (std::uint16_t(packet[6]) << 8 | packet[7]) &
                             ~(IPv4Header::ReservedFlag | IPv4Header::DontFragmentFlag |
                               IPv4Header::MoreFragmentsFlag | IPv4Header::FragmentOffsetMask);
  for (unsigned offset = 0; offset < payload;) {
    const unsigned left = payload - offset;
    const unsigned carried = left < room ? left : step;
    const bool last = offset + carried == payload;
    // Each fragment repeats the whole header, options included; RFC 791 §3.2 copies to the later
    // fragments only the options whose copied flag is set.
    std::vector<unsigned char> fragment(packet.begin(), packet.begin() + h);
    fragment.insert(fragment.end(), packet.begin() + h + offset, packet.begin() + h + offset + carried);
    const std::uint16_t flags =
        kept | static_cast<std::uint16_t>(offset / 8) | (last ? 0 : IPv4Header::MoreFragmentsFlag);
    WriteLengthFlagsAndChecksum(fragment.data(), h, h + carried, flags);
    outFragments.push_back(std::move(fragment));
    offset += carried;
  }
}

std::vector<unsigned char> DefragmentIPv4Packet(const std::vector<std::vector<unsigned char>>& fragments) {
  if (fragments.empty()) return {};
  const auto& first = fragments.front();
  const unsigned h = CheckedHeaderLength(first);
  // Bytes after the total length (link padding) are not part of the datagram.
  std::vector<unsigned char> result(first.begin(), first.begin() + CheckedTotalLength(first, h));
  for (std::size_t i = 1; i < fragments.size(); ++i) {
    const auto& f = fragments[i];
    const unsigned fh = CheckedHeaderLength(f);
    result.insert(result.end(), f.begin() + fh, f.begin() + CheckedTotalLength(f, fh));
  }
  if (result.size() > 0xffff) throw std::invalid_argument("IPv4 datagram longer than 65535 bytes");
  const std::uint16_t flags = (std::uint16_t(result[6]) << 8 | result[7]) & ~IPv4Header::MoreFragmentsFlag;
  WriteLengthFlagsAndChecksum(result.data(), h, static_cast<unsigned>(result.size()), flags);
  return result;
}

std::vector<Packet> MakeIPv4FragmentPackets(const Packet& packet, unsigned int mtu) {
  const std::vector<unsigned char> bytes(packet.data(), packet.data() + packet.size());
  std::vector<std::vector<unsigned char>> fragments;
  FragmentIPv4Packet(bytes, mtu, fragments);
  std::vector<Packet> packets;
  packets.reserve(fragments.size());
  for (const auto& f : fragments) {
    const auto now = std::chrono::system_clock::now();
    Packet p;
    p.push_front(f.data(), f.size());
    p.getPacketBuffer()->mTimestamp = std::chrono::time_point_cast<PacketBuffer::Timestamp::duration>(now);
    packets.push_back(std::move(p));
  }
  return packets;
}

}  // namespace Stack
}  // namespace Calverin
