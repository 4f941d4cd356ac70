/*
 * Builds outgoing RTCP packets by prepending them to a Packet, reads the fixed fields of a
 * received sender report, and reads the wall clock as a 64-bit NTP timestamp. Each builder writes
 * in front of what the packet already holds. A caller that builds several packets into one
 * compound packet therefore gets them in the reverse order of its calls.
 */
#include "Applications/RTP/RTCPSenderReport.h"

#include "Applications/RTP/NetEncoded.h"

#include <Calverin/Stack/Packet.h>

#include <sys/time.h>

#include <cassert>
#include <cstring>

namespace Calverin {
namespace Stack {

// The offsets match the 28-octet header that MakeRTCPSenderReportPacket writes: SSRC at 4, the NTP
// halves at 8 and 12, then RTP timestamp, packet count and octet count.
std::uint32_t RTCPSenderReportHeader::getSSRC() const { return Read32(mData + 4); }
std::uint64_t RTCPSenderReportHeader::getNTP() const {
  // The high word holds the NTP seconds and the low word holds the fraction.
  return std::uint64_t(Read32(mData + 8)) << 32 | Read32(mData + 12);
}
std::uint32_t RTCPSenderReportHeader::getRTPTimestamp() const { return Read32(mData + 16); }
std::uint32_t RTCPSenderReportHeader::getPacketCount() const { return Read32(mData + 20); }
std::uint32_t RTCPSenderReportHeader::getOctetCount() const { return Read32(mData + 24); }

void MakeRTCPSenderReportPacket(Packet& packet, unsigned int padding_size, unsigned int ssrc, unsigned long ntp,
                                unsigned int rtp_timestamp, unsigned int packet_count, unsigned int octet_count,
                                std::vector<RTCPReceiverReportBlock> blocks) {
  assert(padding_size % 4 == 0 && "padding_size % sizeof(Net32) == 0");
  std::uint8_t first = 0x80;
  if (padding_size != 0) {
    // The padding is the packet's whole content.
    if (packet.size() < padding_size) packet.prepend(padding_size - packet.size());
    packet.getPacketBuffer()->resize(padding_size);
    std::memset(packet.data(), 0, padding_size);
    // The last padding octet carries the padding length; the cast keeps only its low 8 bits.
    packet.data()[padding_size - 1] = static_cast<std::uint8_t>(padding_size);
    first |= 0x20;
  }
  // push_front puts each block before the previous one, so walking the vector in reverse leaves
  // the blocks in vector order behind the header.
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) packet.push_front(block->mOctets, 24);
  first |= static_cast<std::uint8_t>(blocks.size() & 0x1F);
  // The length counts 32-bit words minus one. The header is 7 words, so it contributes 6, and each
  // 24-octet block adds 6. With two blocks and no padding, 6 + 12 = 18, which gives (18 + 1) * 4 =
  // 76 octets.
  const auto length = static_cast<std::uint16_t>(6 + blocks.size() * 24 / 4 + padding_size / 4);
  std::uint8_t* header = packet.prepend(28);
  header[0] = first;
  header[1] = 200;
  Write16(header + 2, length);
  Write32(header + 4, ssrc);
  Write32(header + 8, static_cast<std::uint32_t>(ntp >> 32));
  Write32(header + 12, static_cast<std::uint32_t>(ntp));
  Write32(header + 16, rtp_timestamp);
  Write32(header + 20, packet_count);
  Write32(header + 24, octet_count);
}

void MakeExtendedReport_VoipMetrics(Packet& packet, unsigned int ssrc) {
  static const std::uint8_t kMetrics[24] = {30, 20, 15, 10, 0, 150, 0, 200, 0x03, 0xE8, 0x03, 0x84,
                                            0xEC, 0x0C, 25, 16, 50, 60, 30, 35, 0x68, 0, 0, 40};
  std::uint8_t* block = packet.prepend(44);
  block[0] = 0x80;
  block[1] = 207;
  // A length of 10 gives (10 + 1) * 4 = 44 octets. The block length of 8 at offset 10 likewise
  // covers the 36 octets from offset 8 to the end.
  Write16(block + 2, 10);
  Write32(block + 4, ssrc);
  block[8] = 7;
  block[9] = 0;
  Write16(block + 10, 8);
  Write32(block + 12, ssrc);
  // The fixed values fill offsets 16 to 39.
  std::memcpy(block + 16, kMetrics, sizeof kMetrics);
  Write16(block + 40, 80);
  Write16(block + 42, 120);
}

// 2208988800 is the number of seconds from the NTP era start in 1900 to the Unix epoch. 4295
// approximates 2^32 / 10^6, the fraction units in one microsecond.
std::uint64_t GetTimestamp_NTP() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  // The microseconds' product is added to the whole value, so it may carry into the seconds.
  return ((std::uint64_t(now.tv_sec) + 2208988800ULL) << 32) + std::uint64_t(now.tv_usec) * 4295ULL;
}

}  // namespace Stack
}  // namespace Calverin
