/*
 * Registers the RTP commands: an RTP controller is created on a port controller, then started,
 * stopped, configured and read through commands that find it by RemoteId. Setters are built from
 * templates keyed by the controller member they call and its argument type, and two double-valued
 * settings are first converted to whole numbers by Truncated.
 */
#include <Calverin/commands/RTPCommands.h>

#include "commands/Bind.h"

#include <Calverin/CheckedDuration.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Controllers/RTPController.h>

#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace RTP {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;

// Lookup by RemoteId shared by every handler except Create, which looks up the port instead.
RTPController& Object(const RemoteId& id) { return Lookup<RTPController>(id); }

// These wrappers differ only in the member's parameter type; the wire type must match it exactly
// because the member pointer is typed on it.
template <void (RTPController::*Set)(int)>
void SetInt(ClientSession&, RemoteId id, int value) {
  (Object(id).*Set)(value);
}
template <void (RTPController::*Set)(long)>
void SetLong(ClientSession&, RemoteId id, long value) {
  (Object(id).*Set)(value);
}
// Text arrives by value and is passed on as a const reference.
template <void (RTPController::*Set)(const std::string&)>
void SetText(ClientSession&, RemoteId id, std::string value) {
  (Object(id).*Set)(value);
}
template <void (RTPController::*Run)()>
void Run0(ClientSession&, RemoteId id) {
  (Object(id).*Run)();
}
// Enum setters: E is both the wire argument type and the member's parameter type.
template <typename E, void (RTPController::*Set)(E)>
void SetEnum(ClientSession&, RemoteId id, E value) {
  (Object(id).*Set)(value);
}

// The binding passes doubles on as whole numbers; one past the 64-bit range acts as its end
// (a loss of 101 % or more is off, one of 0 or less changes nothing) and NaN as 0.
double Truncated(double value) { return static_cast<double>(SaturatingInteger(value)); }

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId port) {
    return RTPController::Create(Lookup<FlowvanePortController>(port)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Object(id).destroy(); });
  // Start and stop take no arguments and go through Run0; among these commands only inbound has a
  // stop.
  Bind<StartOutbound, void>(server, Run0<&RTPController::startOutbound>);
  Bind<StartInbound, void>(server, Run0<&RTPController::startInbound>);
  Bind<StopInbound, void>(server, Run0<&RTPController::stopInbound>);
  Bind<SetLocalPort, void>(server, SetInt<&RTPController::setLocalPort>);
  Bind<SetRemoteAddress, void>(server, SetText<&RTPController::setRemoteAddress>);
  Bind<SetRemotePort, void>(server, SetInt<&RTPController::setRemotePort>);
  Bind<SetLocalSSRC, void>(server, SetLong<&RTPController::setLocalSSRC>);
  Bind<SetOutboundInterPacketGap, void>(server, SetLong<&RTPController::setOutboundInterPacketGap>);
  Bind<SetOutboundMinimumPacketSize, void>(server, SetInt<&RTPController::setOutboundMinimumPacketSize>);
  Bind<SetOutboundPad, void>(server, SetText<&RTPController::setOutboundPad>);
  // Payload blocks are passed to the controller as one vector in a single call.
  Bind<SetOutboundPayloadBlock, void>(server, [](ClientSession&, RemoteId id, std::vector<PayloadBlock> blocks) {
    Object(id).setOutboundPayloadBlock(blocks);
  });
  Bind<SetOutboundSecret, void>(server, SetText<&RTPController::setOutboundSecret>);
  Bind<SetInboundSecret, void>(server, SetText<&RTPController::setInboundSecret>);
  Bind<SetInboundPad, void>(server, SetText<&RTPController::setInboundPad>);
  Bind<SetOutboundEncryptionProtocol, void>(
      server, SetEnum<EncryptionProtocol, &RTPController::setOutboundEncryptionProtocol>);
  Bind<SetInboundEncryptionProtocol, void>(server,
                                           SetEnum<EncryptionProtocol, &RTPController::setInboundEncryptionProtocol>);
  Bind<SetOutboundAuthenticationProtocol, void>(
      server, SetEnum<AuthenticationProtocol, &RTPController::setOutboundAuthenticationProtocol>);
  Bind<SetInboundAuthenticationProtocol, void>(
      server, SetEnum<AuthenticationProtocol, &RTPController::setInboundAuthenticationProtocol>);
  // Converted by Truncated before the call, so the controller is given the whole-number result
  // rather than the client's value.
  Bind<SetOutboundLossFraction, void>(server, [](ClientSession&, RemoteId id, double loss) {
    Object(id).setOutboundLossFraction(Truncated(loss));
  });
  Bind<SetOutboundInitialTimeStamp, void>(server, SetLong<&RTPController::setOutboundInitialTimeStamp>);
  Bind<SetOutboundForceWrongMac, void>(server, SetInt<&RTPController::setOutboundForceWrongMac>);
  // Time stamp units go through the same conversion, so fractional units do not reach the
  // controller.
  Bind<SetInboundTimeStampUnits, void>(server, [](ClientSession&, RemoteId id, double units) {
    Object(id).setInboundTimeStampUnits(Truncated(units));
  });
  Bind<SetInboundPayloadBufferSize, void>(server, SetInt<&RTPController::setInboundPayloadBufferSize>);
  // Contributing sources arrive as a vector of long and are passed on in one call.
  Bind<SetOutboundContributingSources, void>(server, [](ClientSession&, RemoteId id, std::vector<long> csrcs) {
    Object(id).setOutboundContributingSources(csrcs);
  });
  Bind<GetOutboundResult, OutboundResult>(server,
                                          [](ClientSession&, RemoteId id) { return Object(id).getOutboundResult(); });
  Bind<GetInboundResults, std::vector<InboundResult>>(
      server, [](ClientSession&, RemoteId id) { return Object(id).getInboundResults(); });
  Bind<GetLastPackets, std::vector<PacketInfo>>(server, [](ClientSession&, RemoteId id, int count) {
    return Object(id).getLastPackets(static_cast<unsigned>(count));
  });
}

}  // namespace RTP
}  // namespace Communication
}  // namespace Calverin
