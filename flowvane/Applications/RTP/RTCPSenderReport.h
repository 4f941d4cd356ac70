#pragma once

#include "Applications/RTP/RTCPReceiverReportBlock.h"

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;

// A 28-octet overlay on the start of a received sender report.
struct RTCPSenderReportHeader {
  const std::uint8_t* mData;

  std::uint32_t getSSRC() const;
  std::uint64_t getNTP() const;
  std::uint32_t getRTPTimestamp() const;
  std::uint32_t getPacketCount() const;
  std::uint32_t getOctetCount() const;
  // The low 32 bits hold the middle 32 bits of the NTP timestamp (the LSR value).
  std::uint64_t parseTimestamp() const { return getNTP() >> 16; }
};

// Places a sender report (version 2, type 200) with the blocks and padding_size octets of
// padding (a multiple of 4, into an empty packet) in front of the packet's content.
void MakeRTCPSenderReportPacket(Packet& packet, unsigned int padding_size, unsigned int ssrc, unsigned long ntp,
                                unsigned int rtp_timestamp, unsigned int packet_count, unsigned int octet_count,
                                std::vector<RTCPReceiverReportBlock> blocks);
// Places a 44-octet extended report (type 207) with one VoIP-metrics block of fixed values.
void MakeExtendedReport_VoipMetrics(Packet& packet, unsigned int ssrc);
// The wall clock as an NTP timestamp: (seconds + 2208988800) << 32, plus microseconds * 4295.
std::uint64_t GetTimestamp_NTP();

}  // namespace Stack
}  // namespace Calverin
