/*
 * Declares the RTP results exchanged with clients: outbound and inbound counters keyed by
 * enumeration ids, a captured-packet record that is packed outward, and a payload block that is
 * unpacked from commands. The counter maps are FastMaps, so their keys go out in the order they
 * were first written.
 */
#pragma once

#include <Calverin/Communication/FastMap.h>
#include <Calverin/RPC/Pack.h>

#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace RTP {

enum EncryptionProtocol : int { None = 0, AES = 1 };
enum AuthenticationProtocol : int { NoAuthentication = 0, MMH_2 = 1, MMH_4 = 2 };

enum OutboundResultId : int {
  Reserved100 = 100,
  Reserved110 = 110,
  PacketCount = 120,
  OctetCount = 130,
  DroppedPacketCount = 140,
};

// Inbound ids count up from 0 without gaps, so LastTimestamp is 15; the Reserved entries keep the
// later ids at their positions.
enum InboundResultId : int {
  SSRC = 0,
  HighestSequenceNumber,
  SequenceNumberCycles,
  BaseSequenceNumber,
  BadSequenceNumber,
  Probation,
  PacketsReceived,
  OctetsReceived,
  Reserved8,
  LateOrDuplicatePackets,
  Reserved10,
  Reserved11,
  Jitter,
  Transit,
  TimestampCycles,
  LastTimestamp,
};

using OutboundResult = FastMap<OutboundResultId, long>;
using InboundResult = FastMap<InboundResultId, long>;

// One captured inbound packet: LIST[8 x INT32, 4 x INT64, STRING].
struct PacketInfo {
  int version = 0;
  int paddingFlag = 0;
  int paddingLength = 0;
  int reserved = 0;
  int csrcCount = 0;
  int markerFlag = 0;
  int payloadType = 0;
  int sequenceNumber = 0;
  long rtpTimestamp = 0;
  long ssrc = 0;
  long arrivalSeconds = 0;
  long arrivalMicroseconds = 0;
  std::string payload;
};

// Fields go to PackStruct in wire order; moving a field here moves it on the wire.
inline RPC::RecursiveAttribute Pack(const PacketInfo& p) {
  return RPC::Detail::PackStruct(p.version, p.paddingFlag, p.paddingLength, p.reserved, p.csrcCount, p.markerFlag,
                                 p.payloadType, p.sequenceNumber, p.rtpTimestamp, p.ssrc, p.arrivalSeconds,
                                 p.arrivalMicroseconds, p.payload);
}

// One block of outbound payload: LIST[5 x INT32, STRING], read from the last element first.
struct PayloadBlock {
  int packetSize = 0;
  int payloadType = 0;
  int timestampIncrement = 0;
  int markerFlag = 0;
  int repeatCount = 0;
  std::string payload;
};

// The index sequence of 6 must match the six tied fields; adding a field to the tie also means
// raising the count.
inline void Unpack(const RPC::RecursiveAttribute& tree, PayloadBlock& b) {
  RPC::Detail::UnpackStructImpl(tree,
                                std::tie(b.packetSize, b.payloadType, b.timestampIncrement, b.markerFlag,
                                         b.repeatCount, b.payload),
                                std::make_index_sequence<6>());
}

}  // namespace RTP
}  // namespace Communication
}  // namespace Calverin
