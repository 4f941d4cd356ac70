#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace RTP {

// Command tags of the "RTP" family, in registration order.
struct Create {};
struct Destroy {};
struct StartOutbound {};
struct StartInbound {};
struct StopInbound {};
struct SetLocalPort {};
struct SetRemoteAddress {};
struct SetRemotePort {};
struct SetLocalSSRC {};
struct SetOutboundInterPacketGap {};
struct SetOutboundMinimumPacketSize {};
struct SetOutboundPad {};
struct SetOutboundPayloadBlock {};
struct SetOutboundSecret {};
struct SetInboundSecret {};
struct SetInboundPad {};
struct SetOutboundEncryptionProtocol {};
struct SetInboundEncryptionProtocol {};
struct SetOutboundAuthenticationProtocol {};
struct SetInboundAuthenticationProtocol {};
struct SetOutboundLossFraction {};
struct SetOutboundInitialTimeStamp {};
struct SetOutboundForceWrongMac {};
struct SetInboundTimeStampUnits {};
struct SetInboundPayloadBufferSize {};
struct SetOutboundContributingSources {};
struct GetOutboundResult {};
struct GetInboundResults {};
struct GetLastPackets {};

// RTP sessions of a port: made on a port, then addressed through their own identifiers.
void RegisterCommands(FlowvaneServer& server);

}  // namespace RTP
}  // namespace Communication
}  // namespace Calverin
