#pragma once

#include "Applications/RTP/RTCPSecurityKeys.h"
#include "Applications/RTP/SourceDescription.h"

#include <Calverin/Communication/RTCPResults.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/UDPDecoder.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;
class ProtocolStack;
class RTPSession;
class UDPSocket;

// Prepends one SDES packet (type 202) with a chunk per description.
void MakeRTCPSourceDescriptionPacket(Packet& packet, const std::vector<SourceDescription>& chunks);

// The RTCP companion of one RTP session: a compound report (SR with a block per remote
// source, SDES, optionally the VoIP-metrics XR) at a randomised interval while the watched
// session sends, optional media security, and per-source results of what others reported.
// Shared-owned; reports and reception run on the port's stack thread.
class RTCPSession : public std::enable_shared_from_this<RTCPSession> {
 public:
  // Bounds of the per-source tables against spoofed SSRCs.
  static constexpr std::size_t kMaxSources = 1024;
  static constexpr std::size_t kMaxReceivers = 1024;

  explicit RTCPSession(ProtocolStack& stack);
  ~RTCPSession();

  // Links both ways (weakly: either session may go first).
  void watchRTPSession(const std::shared_ptr<RTPSession>& rtp);
  void unwatch() { mRTPSession.reset(); }
  void setSSRC(std::uint32_t ssrc);
  // InvalidConfig for 0 or less: the interval would have no length.
  void setSessionBandwidth(int bandwidth);
  void setControlTrafficFrag(double fraction);
  // Whole milliseconds; InvalidConfig below 1000 microseconds.
  void setInterpacketGap(std::chrono::microseconds gap);
  void setForceWrongMac(bool on) { mForceWrongMac = on; }
  void disableReports(bool on) { mReportsDisabled = on; }
  void enableXR(bool on) { mExtendedReports = on; }
  // Item 1 (CNAME) to 7 (NOTE).
  void setSDESText(int item, const std::string& text) { mTexts.at(std::size_t(item - 1)) = text; }
  void setSDESSend(int item, bool on) { mSend.at(std::size_t(item - 1)) = on; }
  void setInboundSecret(const std::string& octets);
  void setInboundPad(const std::string& octets);
  void setOutboundSecret(const std::string& octets);
  void setOutboundPad(const std::string& octets);
  void setInboundEncryptionProtocol(RTCPEncryptionMode mode) { mInboundKeys.setEncryptionMode(mode); }
  void setOutboundEncryptionProtocol(RTCPEncryptionMode mode) { mOutboundKeys.setEncryptionMode(mode); }
  void setInboundAuthenticationProtocol(RTCPAuthenticationMode mode) { mInboundKeys.setAuthenticationMode(mode); }
  void setOutboundAuthenticationProtocol(RTCPAuthenticationMode mode) { mOutboundKeys.setAuthenticationMode(mode); }

  void startInbound(Internal, int localPort);
  void startOutbound(External, IPv4Address remote, int remotePort, int localPort);
  std::int64_t getTransmissionInterval(Internal) const { return mInterval; }
  Communication::RTCP::OutboundResult getOutboundResult(Internal) const { return {mReportsSent}; }
  std::vector<Communication::RTCP::InboundResult> getInboundResults(Internal) const { return mResults; }
  const Communication::RTCP::InboundResult* findInboundResult(Internal, long ssrc) const;
  Communication::RTCP::InboundResult* obtainInboundResult(Internal, long ssrc);
  void stop(Internal);
  void stop(External);

 private:
  void startOutboundImpl(Internal, int localPort);
  void scheduleReport();
  void generateMessage(Internal);
  void updateTransmissionInterval(Internal, std::size_t size);
  Scheduler::TimePoint next_report_after(Scheduler::TimePoint t) const;
  void encrypt_and_authenticate(Packet& packet);
  void pop_rtcp(Internal, const UDPDecoder& datagram, IPv4Address source, IPv4Address destination);
  void handle(Internal, const ReceivedBytes& item);
  void handle_rtcp_sender_report(Internal, const std::uint8_t* data, std::size_t length);
  void handle_rtcp_receiver_report(Internal, const std::uint8_t* data, std::size_t length);
  void handle_rtcp_receiver_report_blocks(Communication::RTCP::InboundResult& result, const std::uint8_t* data,
                                          std::size_t length, std::size_t offset);
  void handle_rtcp_source_description(Internal, const std::uint8_t* data, std::size_t length);
  void handle_rtcp_bye(Internal, const std::uint8_t* data, std::size_t length);

  ProtocolStack& mStack;
  std::unique_ptr<UDPSocket> mSocket;
  std::weak_ptr<RTPSession> mRTPSession;
  std::uint32_t mSSRC = 0;
  // The remote end: set by startOutbound on the caller's thread or learnt on the stack thread.
  mutable std::mutex mRemoteMutex;
  std::uint16_t mRemotePort = 0;
  IPv4Address mRemoteIP;
  Scheduler::TimePoint mNextReportTime{};
  std::int64_t mInterval = 2500000;
  // The longest interval (µs) whose nanoseconds fit the clock.
  static constexpr std::int64_t kLongestInterval = std::numeric_limits<std::int64_t>::max() / 1000;
  std::array<std::string, 8> mTexts;
  std::array<bool, 8> mSend{{true, true, false, false, false, false, false, false}};
  std::vector<Communication::RTCP::InboundResult> mResults;
  RTCPSecurityKeys mOutboundKeys;
  RTCPSecurityKeys mInboundKeys;
  std::uint32_t mOutboundIndex = 0;
  bool mForceWrongMac = false;
  bool mReportsDisabled = false;
  bool mExtendedReports = false;
  std::int64_t mLastReportSeconds = 0;
  std::int64_t mLastReportMicroseconds = 0;
  std::int64_t mReportsSent = 0;
  double mSessionBandwidth = 64000.0;
  double mControlFraction = 0.05;
  double mAverageSize = 128.0;
  std::vector<ReceivedBytes> mItems;
};

}  // namespace Stack
}  // namespace Calverin
