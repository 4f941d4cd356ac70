/*
 * Turns the exception currently in flight into one of the Communication error types and throws
 * that instead. It must be called from inside a catch handler, because the bare throw rethrows the
 * active exception, and calling it with none active ends in std::terminate. Each stack, engine and
 * address-parse error maps to its Communication counterpart, most of them carrying the original's
 * argument string. Anything else becomes a TechnicalError. Every branch throws, so the function
 * never returns normally.
 */
#include <Calverin/FlowvaneExceptionMapper.h>

#include <Calverin/Engine/BPFFilter.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/IPAddress.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Engine/InterfaceCounters.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Engine/PacketTags.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/DHCPExceptions.h>
#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/IGMPProtocol.h>
#include <Calverin/Stack/MLDProtocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/PPP/PPPoEDiscoveryProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/SessionAlreadyExists.h>
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/StreamResults.h>
#include <Calverin/Engine/Trigger.h>

namespace Calverin {

void rethrow_rpc_exception() {
  namespace C = Communication;
  try {
    // Rethrows the active exception so the handlers below can sort it by type. Handlers are tried
    // top to bottom, so any more specific type must stay above a base it derives from, just as
    // std::exception stays above catch(...).
    throw;
  } catch (const RPC::Exception&) {
    // This is already an RPC-level error, so it passes on unchanged and is not wrapped.
    throw;
  } catch (const IPv4Address::ParseError& e) {
    // Parse errors keep the rejected text (mText) for the reply.
    throw C::BadIPv4Address(e.mText);
  } catch (const IPv6Address::ParseError& e) {
    throw C::BadIPv6Address(e.mText);
  } catch (const IPAddress::ParseError& e) {
    throw C::BadIPAddress(e.mText);
  } catch (const MACAddress::ParseError& e) {
    throw C::BadMACAddress(e.mText);
  } catch (const Stack::ProtocolStack::ProtocolNotRegistered& e) {
    throw C::ConfigError(e.getArgString());
  } catch (const Stack::PPPoEDiscoveryProtocol::DiscoveryTimeout&) {
    throw C::PPPoEDiscoveryTimeout();
  } catch (const Stack::PPPoEDiscoveryProtocol::ServiceNameError& e) {
    throw C::PPPoEServiceNameError(e.getArgString());
  } catch (const Stack::IPv6Protocol::ResolveTimeout& e) {
    // Both IPv6 resolution failures, like both ARP failures below, collapse into
    // AddressResolutionFailed, so a caller cannot tell a timeout from a refusal.
    throw C::AddressResolutionFailed(e.getArgString());
  } catch (const Stack::IPv6Protocol::ResolutionRefused& e) {
    throw C::AddressResolutionFailed(e.getArgString());
  } catch (const Stack::IPv6Protocol::RouterRequired& e) {
    throw C::RouterRequired(e.getArgString());
  } catch (const Stack::IPv6Protocol::DuplicateAddressDetected& e) {
    throw C::DuplicateAddressDetected(e.getArgString());
  } catch (const Stack::IPv6Protocol::RouterSolicitiationTimeout& e) {
    throw C::RouterSolicitationFailed(e.getArgString());
  } catch (const Stack::ARPTimeout& e) {
    throw C::AddressResolutionFailed(e.getArgString());
  } catch (const Stack::ARPResolutionRefused& e) {
    throw C::AddressResolutionFailed(e.getArgString());
  } catch (const Stack::ARPProtocol::InvalidDestination& e) {
    throw C::InvalidDestination(e.getArgString());
  } catch (const Stack::DHCPTimeout& e) {
    // IPv4 and IPv6 DHCP timeouts both report DHCPFailed.
    throw C::DHCPFailed(e.getArgString());
  } catch (const Stack::DHCPv6Timeout& e) {
    throw C::DHCPFailed(e.getArgString());
  } catch (const Stack::TCPConnectionTimeout& e) {
    throw C::TCPConnectionTimout(e.getArgString());
  } catch (const Stack::TCPConnectionResetByPeer&) {
    throw C::TCPConnectionResetByPeer();
  } catch (const Stack::TCPConnectionAborted&) {
    throw C::TCPConnectionAborted();
  } catch (const Stack::TCPConnectionRefused&) {
    throw C::TCPConnectionRefused();
  } catch (const Stack::TCPPortNumberAlreadyUsed& e) {
    throw C::PortNumberAlreadyUsed(e.getArgString());
  } catch (const Stack::SessionAlreadyExists&) {
    // A fixed string is passed here; nothing is taken from the caught object.
    throw C::SessionAlreadyExists("Time-Wait");
  } catch (const Stack::IGMPv3ReportTooLarge& e) {
    throw C::InvalidConfig(e.getArgString());
  } catch (const Stack::MLDv2ReportTooLarge& e) {
    throw C::InvalidConfig(e.getArgString());
  } catch (const Stack::MLDv2PendingStateChange& e) {
    throw C::TechnicalError(e.getArgString());
  } catch (const Stack::HTTPSession::InvalidRequestURI& e) {
    throw C::InvalidRequestURI(e.getArgString());
  } catch (const Stack::HTTPSession::InvalidRequestSize& e) {
    throw C::InvalidRequestSize(e.getArgString());
  } catch (const Stream::ConfigAttemptedDuringRun&) {
    throw C::ConfigAttemptedDuringRun();
  } catch (const Stream::PacketRequired&) {
    // The missing item is named by a fixed string rather than taken from the exception.
    throw C::IncompleteConfig("Packet");
  } catch (const Stream::FrameTooBig& e) {
    // The frame size is cast to long for the Communication error's constructor.
    throw C::BadFrameLength(static_cast<long>(e.getSize()));
  } catch (const Stream::FrameTooSmall& e) {
    throw C::FrameTooSmall(static_cast<long>(e.getSize()));
  } catch (const Stream::UnorderedFieldModifierRange& e) {
    // This branch uses what() rather than getArgString(), unlike most other branches.
    throw C::ConfigError(e.what());
  } catch (const StreamPacket::InvalidSnapshotInterval&) {
    // All four snapshot-interval errors map to the same ConfigError text, so the reply does not
    // say which component rejected the value.
    throw C::ConfigError("InvalidSnapshotInterval");
  } catch (const StreamResults::InvalidSnapshotInterval&) {
    throw C::ConfigError("InvalidSnapshotInterval");
  } catch (const Trigger::InvalidSnapshotInterval&) {
    throw C::ConfigError("InvalidSnapshotInterval");
  } catch (const InterfaceCounters::InvalidSnapshotInterval&) {
    throw C::ConfigError("InvalidSnapshotInterval");
  } catch (const Trigger::InvalidLatencyDistributionRange&) {
    throw C::ConfigError("InvalidLatencyDistributionRange");
  } catch (const PacketTags::ConflictingTags&) {
    throw C::ConfigError("ConflictingTags");
  } catch (const PacketTags::InvalidTagPosition&) {
    throw C::ConfigError("InvalidTagPosition");
  } catch (const BPFFilter::BadFilter& e) {
    // Carries the filter expression that failed to compile, taken from getFilter().
    throw C::BadFilter(e.getFilter());
  } catch (const std::exception& e) {
    // Any other standard exception is logged at TRACE, and its what() text becomes the
    // TechnicalError message.
    FV_LOG(TRACE) << "Rethrowing Technical error: " << Logging::LogText(e.what());
    throw C::TechnicalError(std::string(e.what()));
  } catch (...) {
    // A non-standard exception has no text to keep, so it is logged at WARNING and reported as a
    // bare TechnicalError.
    FV_LOG(WARNING) << "Rethrowing Technical error: unknown exception";
    throw C::TechnicalError();
  }
}

}  // namespace Calverin
