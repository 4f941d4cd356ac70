#pragma once

#include <Calverin/RPC/Pack.h>

#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace RTCP {

enum EncryptionProtocol : int { None = 0, AES = 1 };
enum AuthenticationProtocol : int { NoAuthentication = 0, SHA1_96 = 1, MD5_96 = 2 };

// One report block received about a source: LIST[INT64 x 3, DOUBLE, INT64 x 3, DOUBLE].
struct ReceiverDetails {
  long ssrc = 0;
  long jitter = 0;
  long reserved2 = 0;
  double reserved3 = 0;
  long reserved4 = 0;
  long lastSenderReport = 0;
  long delaySinceLastSenderReport = 0;
  double delayEstimate = 0;
};

// What one remote source reported: LIST[8 x INT64, DOUBLE, 8 x STRING, LIST of ReceiverDetails].
struct InboundResult {
  long ssrc = 0;
  long receivedCount = 0;
  long senderPacketCountSum = 0;
  long senderOctetCountSum = 0;
  long lastSenderReportNtp = 0;
  long lastSenderReportSeconds = 0;
  long lastSenderReportMicroseconds = 0;
  long lastSenderReportRtpTimestamp = 0;
  double timestampUnit = 0;
  std::string texts[8];  // CNAME, NAME, EMAIL, PHONE, LOC, TOOL, NOTE, PRIV
  std::vector<ReceiverDetails> receiverDetails;
};

// LIST[INT64 reports sent].
struct OutboundResult {
  long outboundCount = 0;
};

inline RPC::RecursiveAttribute Pack(const ReceiverDetails& d) {
  return RPC::Detail::PackStruct(d.ssrc, d.jitter, d.reserved2, d.reserved3, d.reserved4, d.lastSenderReport,
                                 d.delaySinceLastSenderReport, d.delayEstimate);
}

inline RPC::RecursiveAttribute Pack(const InboundResult& r) {
  return RPC::Detail::PackStruct(r.ssrc, r.receivedCount, r.senderPacketCountSum, r.senderOctetCountSum,
                                 r.lastSenderReportNtp, r.lastSenderReportSeconds, r.lastSenderReportMicroseconds,
                                 r.lastSenderReportRtpTimestamp, r.timestampUnit, r.texts[0], r.texts[1], r.texts[2],
                                 r.texts[3], r.texts[4], r.texts[5], r.texts[6], r.texts[7], r.receiverDetails);
}

inline RPC::RecursiveAttribute Pack(const OutboundResult& r) { return RPC::Detail::PackStruct(r.outboundCount); }

}  // namespace RTCP
}  // namespace Communication
}  // namespace Calverin
