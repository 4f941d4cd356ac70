/*
 * Registers the RTCP commands: an RTCP controller is created on a port controller, can be set to
 * watch an RTP session, and is then configured, started and read through commands that each find
 * it by RemoteId. Most setters are built from small templates that bind a controller member
 * function at compile time, so each registration names only the member and its argument type.
 */
#include <Calverin/commands/RTCPCommands.h>

#include "commands/Bind.h"

#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Controllers/RTCPController.h>
#include <Calverin/Controllers/RTPController.h>

#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace RTCP {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;

// Handlers other than Create reach the controller through this lookup by RemoteId.
RTCPController& Object(const RemoteId& id) { return Lookup<RTCPController>(id); }

// T is the wire argument type and must match the setter's parameter exactly, since the member
// pointer is typed as taking T.
template <typename T, void (RTCPController::*Setter)(T)>
void Set(ClientSession&, RemoteId id, T value) {
  (Object(id).*Setter)(value);
}
// The text arrives by value and is passed to setters that take a const reference.
template <void (RTCPController::*Setter)(const std::string&)>
void SetText(ClientSession&, RemoteId id, std::string value) {
  (Object(id).*Setter)(value);
}
// Item is the SDES item number sent to the controller; the commands below use one number per
// field, from CName at 1 to Note at 7.
template <int Item>
void SetSDESText(ClientSession&, RemoteId id, std::string text) {
  Object(id).setSDESText(Item, text);
}
// The same item numbers switch sending of that item on or off.
template <int Item>
void SetSDESSend(ClientSession&, RemoteId id, bool on) {
  Object(id).setSDESSend(Item, on);
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId port) {
    return RTCPController::Create(Lookup<FlowvanePortController>(port)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Object(id).destroy(); });
  // The RTCP controller is looked up before the RTP one, so if both ids are unknown the RTCP
  // lookup fails first.
  Bind<WatchRTPSession, void>(server, [](ClientSession&, RemoteId id, RemoteId rtp) {
    RTCPController& rtcp = Object(id);
    rtcp.watchRTPSession(Lookup<RTPController>(rtp));
  });
  Bind<SetLocalPort, void>(server, Set<int, &RTCPController::setLocalPort>);
  Bind<SetRemotePort, void>(server, Set<int, &RTCPController::setRemotePort>);
  Bind<SetRemoteIP, void>(server, SetText<&RTCPController::setRemoteIP>);
  Bind<StartOutbound, void>(server, [](ClientSession&, RemoteId id) { Object(id).startOutbound(); });
  Bind<StartInbound, void>(server, [](ClientSession&, RemoteId id) { Object(id).startInbound(); });
  Bind<SetLocalSSRC, void>(server, Set<long, &RTCPController::setLocalSSRC>);
  Bind<SetPacketizationPeriod, void>(server, Set<int, &RTCPController::setPacketizationPeriod>);
  Bind<SetSessionBandwidth, void>(server, Set<int, &RTCPController::setSessionBandwidth>);
  Bind<SetTimestampUnit, void>(server, Set<int, &RTCPController::setTimestampUnit>);
  // The control traffic fraction is passed through as a double, without the whole-number
  // conversion the RTP commands apply.
  Bind<SetControlTrafficFrag, void>(server, Set<double, &RTCPController::setControlTrafficFrag>);
  Bind<SetSDESCName, void>(server, SetSDESText<1>);
  Bind<SetSDESName, void>(server, SetSDESText<2>);
  Bind<SetSDESEmail, void>(server, SetSDESText<3>);
  Bind<SetSDESPhone, void>(server, SetSDESText<4>);
  Bind<SetSDESLoc, void>(server, SetSDESText<5>);
  Bind<SetSDESTool, void>(server, SetSDESText<6>);
  Bind<SetSDESNote, void>(server, SetSDESText<7>);
  Bind<SetSDESSendCName, void>(server, SetSDESSend<1>);
  Bind<SetSDESSendName, void>(server, SetSDESSend<2>);
  Bind<SetSDESSendEmail, void>(server, SetSDESSend<3>);
  Bind<SetSDESSendPhone, void>(server, SetSDESSend<4>);
  Bind<SetSDESSendLoc, void>(server, SetSDESSend<5>);
  Bind<SetSDESSendTool, void>(server, SetSDESSend<6>);
  Bind<SetSDESSendNote, void>(server, SetSDESSend<7>);
  Bind<SetInboundSecret, void>(server, SetText<&RTCPController::setInboundSecret>);
  Bind<SetInboundPad, void>(server, SetText<&RTCPController::setInboundPad>);
  Bind<SetOutboundSecret, void>(server, SetText<&RTCPController::setOutboundSecret>);
  Bind<SetOutboundPad, void>(server, SetText<&RTCPController::setOutboundPad>);
  Bind<SetInboundEncryptionProtocol, void>(
      server, Set<EncryptionProtocol, &RTCPController::setInboundEncryptionProtocol>);
  Bind<SetOutboundEncryptionProtocol, void>(
      server, Set<EncryptionProtocol, &RTCPController::setOutboundEncryptionProtocol>);
  Bind<SetInboundAuthenticationProtocol, void>(
      server, Set<AuthenticationProtocol, &RTCPController::setInboundAuthenticationProtocol>);
  Bind<SetOutboundAuthenticationProtocol, void>(
      server, Set<AuthenticationProtocol, &RTCPController::setOutboundAuthenticationProtocol>);
  Bind<SetMinRtcpPacketSize, void>(server, Set<int, &RTCPController::setMinRtcpPacketSize>);
  Bind<SetWrongRtcpMacBytes, void>(server, Set<bool, &RTCPController::setWrongRtcpMacBytes>);
  Bind<SetDisableRtcpReports, void>(server, Set<bool, &RTCPController::setDisableRtcpReports>);
  Bind<SetDisableRtcpBye, void>(server, Set<bool, &RTCPController::setDisableRtcpBye>);
  Bind<SetEnableRtcpXr, void>(server, Set<bool, &RTCPController::setEnableRtcpXr>);
  // The sequence numbers arrive as a vector of int and are passed to the controller in one call.
  Bind<SetSequenceNumbers, void>(server, [](ClientSession&, RemoteId id, std::vector<int> numbers) {
    Object(id).setSequenceNumbers(numbers);
  });
  // The inbound capture id can only be read and the outbound one only set, one command for each
  // direction.
  Bind<GetInboundCaptureId, long>(server, [](ClientSession&, RemoteId id) { return Object(id).getInboundCaptureId(); });
  Bind<SetOutboundCaptureId, void>(server, Set<long, &RTCPController::setOutboundCaptureId>);
  Bind<GetInboundResults, std::vector<InboundResult>>(
      server, [](ClientSession&, RemoteId id) { return Object(id).getInboundResults(); });
  Bind<GetOutboundResult, OutboundResult>(server,
                                          [](ClientSession&, RemoteId id) { return Object(id).getOutboundResult(); });
}

}  // namespace RTCP
}  // namespace Communication
}  // namespace Calverin
