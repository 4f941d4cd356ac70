#pragma once

#include <Calverin/Communication/RTCPResults.h>
#include <Calverin/Controllers/Controller.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class FlowvanePortController;
class RTPController;

// RTCP for one RTP flow of a traffic port as clients see it: links its session to an RTP
// object's session, passes the settings on and reads the results. RPC thread only; session
// state changes on the port's stack thread, waited for.
class RTCPController : public Controller<RTCPController> {
 public:
  static RTCPController& Create(FlowvanePortController& port);
  explicit RTCPController(FlowvanePortController& port);
  ~RTCPController() override;

  void watchRTPSession(RTPController& rtp);
  void setRemoteIP(const std::string& text);
  void setRemotePort(int port);
  // Stores the port, then starts reception as startInbound does.
  void setLocalPort(int port);
  void startInbound();
  void startOutbound();
  void setLocalSSRC(long ssrc);
  void setPacketizationPeriod(int microseconds);
  void setSessionBandwidth(int bandwidth);
  void setControlTrafficFrag(double fraction);
  // Items 1 (CNAME) to 7 (NOTE).
  void setSDESText(int item, const std::string& text);
  void setSDESSend(int item, bool on);
  void setInboundSecret(const std::string& secret);
  void setInboundPad(const std::string& pad);
  void setOutboundSecret(const std::string& secret);
  void setOutboundPad(const std::string& pad);
  // std::runtime_error "Invlaid RTCP Encryption Protocol: <n>" / "... Authentication ...".
  void setInboundEncryptionProtocol(Communication::RTCP::EncryptionProtocol protocol);
  void setOutboundEncryptionProtocol(Communication::RTCP::EncryptionProtocol protocol);
  void setInboundAuthenticationProtocol(Communication::RTCP::AuthenticationProtocol protocol);
  void setOutboundAuthenticationProtocol(Communication::RTCP::AuthenticationProtocol protocol);
  void setWrongRtcpMacBytes(bool on);
  void setDisableRtcpReports(bool on);
  void setEnableRtcpXr(bool on);
  // Always std::runtime_error "TimestampUnit is not yet implemented.".
  void setTimestampUnit(int unit);
  void setMinRtcpPacketSize(int) {}
  void setDisableRtcpBye(bool) {}
  void setSequenceNumbers(const std::vector<int>&) {}
  void setOutboundCaptureId(long) {}
  long getInboundCaptureId() const { return 0; }
  std::vector<Communication::RTCP::InboundResult> getInboundResults();
  Communication::RTCP::OutboundResult getOutboundResult();

  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
