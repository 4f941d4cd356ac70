#pragma once

#include "Applications/RTP/RTPInboundResults.h"
#include "Applications/RTP/RTPOutboundResults.h"
#include "Applications/RTP/RTPPayloadBlock.h"
#include "Applications/RTP/RTPSecurityKeys.h"

#include <Calverin/Communication/RTPResults.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/UDPDecoder.h>

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;
class ProtocolStack;
class RTCPSession;
class UDPSocket;

// One RTP media flow of a traffic port over UDP: a send loop over payload blocks at a fixed
// gap with emulated loss and media security, and a receive path that checks, captures and
// counts every packet on the local port. Shared-owned; everything but the External forms
// and construction runs on the port's stack thread (the controller hands setters there).
class RTPSession : public std::enable_shared_from_this<RTPSession> {
 public:
  class InvalidPayloadBufferSize : public Exception {
   public:
    explicit InvalidPayloadBufferSize(long size) : Exception("InvalidPayloadBufferSize", size) {
      setDefinition("./Applications/RTP/RTPSession", 65);
    }
  };

  // Off the stack thread: the socket's construction waits for it.
  explicit RTPSession(ProtocolStack& stack);
  ~RTPSession();

  void setRTCPSession(std::weak_ptr<RTCPSession> rtcp) { mRTCPSession = std::move(rtcp); }
  void setSSRC(std::uint32_t ssrc) { mSSRC = ssrc; }
  std::uint32_t getSSRC() const { return mSSRC; }
  void setInterpacketGap(Internal, std::int64_t milliseconds) { mGap = std::chrono::milliseconds(milliseconds); }
  void setOutboundLossPercentage(double percent);
  void setOutboundSecret(const std::string& octets);
  void setOutboundPad(const std::string& octets);
  void setInboundSecret(const std::string& octets);
  void setInboundPad(const std::string& octets);
  void setOutboundEncryptionProtocol(RTPEncryptionMode mode) { mOutboundKeys.setEncryptionMode(mode); }
  void setInboundEncryptionProtocol(RTPEncryptionMode mode) { mInboundKeys.setEncryptionMode(mode); }
  void setOutboundAuthenticationProtocol(RTPAuthenticationMode mode) { mOutboundKeys.setAuthenticationMode(mode); }
  void setInboundAuthenticationProtocol(RTPAuthenticationMode mode) { mInboundKeys.setAuthenticationMode(mode); }
  void setOutboundForceWrongMac(bool on) { mForceWrongMac = on; }
  // InvalidPayloadBufferSize above 1,000,000 (negative sizes included); keeps the oldest.
  void setInboundPayloadBufferSize(long size);
  void setPayloadBlocks(Internal, const std::vector<RTPPayloadBlock>& blocks) {
    mBlocks = blocks;
    mCurrentBlock = 0;
  }

  bool isOutboundStarted() const { return mRemotePort.load() != 0; }
  const RTPOutboundResults& getOutboundResults(Internal) const { return mOutboundResults; }
  const RTPInboundResults& getInboundResults(Internal) const { return mInboundResults; }
  std::size_t getNumberOfRemoteSources(Internal) const { return mInboundResults.mSources.size(); }
  std::vector<Communication::RTP::PacketInfo> getLastPackets(Internal, std::uint32_t count) const;

  // "UDP port already in use: <port>" when another socket holds it; a bound socket only warns.
  void startInbound(Internal, int localPort);
  // Checks the ports and address (std::runtime_error), records the remote end, resolves it
  // and hands the start of the send loop to the stack thread without waiting.
  void startOutbound(External, IPv4Address remote, int remotePort, int localPort);
  // Closes the socket, ends the send loop and stops the watching RTCP session.
  void stop(Internal);
  void stop(External);

  ProtocolStack& getProtocolStack() const { return mStack; }

 private:
  void startOutboundImpl(Internal, int localPort);
  void sendNext(Internal);
  // False when the transmission must stop.
  bool sendNextImpl(Internal);
  bool encrypt_and_authenticate(Packet& packet);
  void pop_rtp(Internal, const UDPDecoder& datagram, IPv4Address source, IPv4Address destination);
  void pop_protected(const std::uint8_t* data, std::size_t size, std::int64_t receiveNs);
  void capture_packet(const std::uint8_t* data, std::size_t size);

  ProtocolStack& mStack;
  std::weak_ptr<RTCPSession> mRTCPSession;
  std::unique_ptr<UDPSocket> mSocket;
  IPv4Address mRemoteIP;
  std::atomic<std::uint16_t> mRemotePort{0};
  Scheduler::TimePoint mNextSendTime{};
  std::chrono::nanoseconds mGap{std::chrono::milliseconds(1)};
  std::vector<RTPPayloadBlock> mBlocks;
  std::size_t mCurrentBlock = 0;
  RTPOutboundResults mOutboundResults;
  RTPInboundResults mInboundResults;
  std::uint32_t mSSRC = 0;
  std::int32_t mLossDivisor = 0;
  RTPSecurityKeys mOutboundKeys;
  RTPSecurityKeys mInboundKeys;
  bool mForceWrongMac = false;
  boost::circular_buffer<Communication::RTP::PacketInfo> mCapture{100};
  // The clear copy of a protected packet, reused from packet to packet.
  std::vector<std::uint8_t> mClear;
};

}  // namespace Stack
}  // namespace Calverin
