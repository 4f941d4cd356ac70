#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace RTCP {

// Command tags of the "RTCP" family, in registration order.
struct Create {};
struct Destroy {};
struct WatchRTPSession {};
struct SetLocalPort {};
struct SetRemotePort {};
struct SetRemoteIP {};
struct StartOutbound {};
struct StartInbound {};
struct SetLocalSSRC {};
struct SetPacketizationPeriod {};
struct SetSessionBandwidth {};
struct SetTimestampUnit {};
struct SetControlTrafficFrag {};
struct SetSDESCName {};
struct SetSDESName {};
struct SetSDESEmail {};
struct SetSDESPhone {};
struct SetSDESLoc {};
struct SetSDESTool {};
struct SetSDESNote {};
struct SetSDESSendCName {};
struct SetSDESSendName {};
struct SetSDESSendEmail {};
struct SetSDESSendPhone {};
struct SetSDESSendLoc {};
struct SetSDESSendTool {};
struct SetSDESSendNote {};
struct SetInboundSecret {};
struct SetInboundPad {};
struct SetOutboundSecret {};
struct SetOutboundPad {};
struct SetInboundEncryptionProtocol {};
struct SetOutboundEncryptionProtocol {};
struct SetInboundAuthenticationProtocol {};
struct SetOutboundAuthenticationProtocol {};
struct SetMinRtcpPacketSize {};
struct SetWrongRtcpMacBytes {};
struct SetDisableRtcpReports {};
struct SetDisableRtcpBye {};
struct SetEnableRtcpXr {};
struct SetSequenceNumbers {};
struct GetInboundCaptureId {};
struct SetOutboundCaptureId {};
struct GetInboundResults {};
struct GetOutboundResult {};

// RTCP sessions of a port, each watching one RTP session of the same port.
void RegisterCommands(FlowvaneServer& server);

}  // namespace RTCP
}  // namespace Communication
}  // namespace Calverin
