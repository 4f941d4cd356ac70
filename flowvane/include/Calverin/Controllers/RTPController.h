#pragma once

#include <Calverin/Communication/RTPResults.h>
#include <Calverin/Controllers/Controller.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class FlowvanePortController;

namespace Stack {
class RTPSession;
}

// One RTP endpoint of a traffic port as clients see it: the addressing and outbound settings
// that its session needs when it starts, the media security of both directions, and the
// session's counters as result maps. RPC thread only; every change of session state is
// handed to the port's stack thread and waited for, so none races the packets.
class RTPController : public Controller<RTPController> {
 public:
  // Needs the port's IPv4 layer (the stack's lookup failure otherwise).
  static RTPController& Create(FlowvanePortController& port);
  explicit RTPController(FlowvanePortController& port);
  ~RTPController() override;

  std::shared_ptr<Stack::RTPSession> getRTPSession() const;

  void setLocalPort(int port);
  // IPv4Address::ParseError keeps the stored address.
  void setRemoteAddress(const std::string& text);
  void setRemotePort(int port);
  void setLocalSSRC(long ssrc);
  void setOutboundMinimumPacketSize(int size);
  void setOutboundInitialTimeStamp(long timestamp);
  // InvalidConfig with the count above 15: the header's CSRC count has four bits.
  void setOutboundContributingSources(const std::vector<long>& csrcs);
  void setOutboundInterPacketGap(long milliseconds);
  void setOutboundLossFraction(double percent);
  // Replaces the blocks (their own refusals come first), then starts as startOutbound does.
  void setOutboundPayloadBlock(const std::vector<Communication::RTP::PayloadBlock>& blocks);
  void startOutbound();
  void startInbound();
  void stopInbound();
  void setOutboundEncryptionProtocol(Communication::RTP::EncryptionProtocol protocol);
  void setInboundEncryptionProtocol(Communication::RTP::EncryptionProtocol protocol);
  void setOutboundAuthenticationProtocol(Communication::RTP::AuthenticationProtocol protocol);
  void setInboundAuthenticationProtocol(Communication::RTP::AuthenticationProtocol protocol);
  void setOutboundSecret(const std::string& secret);
  void setInboundSecret(const std::string& secret);
  void setOutboundPad(const std::string& pad);
  void setInboundPad(const std::string& pad);
  void setOutboundForceWrongMac(int on);
  void setInboundPayloadBufferSize(int size);
  void setInboundTimeStampUnits(double) {}
  Communication::RTP::OutboundResult getOutboundResult();
  std::vector<Communication::RTP::InboundResult> getInboundResults();
  std::vector<Communication::RTP::PacketInfo> getLastPackets(unsigned count);

  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
