/*
 * Tests rethrow_rpc_exception, which must be called inside a catch block. It turns the exception
 * in flight into an RPC::Exception whose details hold a path of error names, from general to
 * specific, and a message. Map throws, catches, calls the mapper and then reads the result, so
 * each table row only supplies a throwing lambda and the names and message expected back. Client
 * errors already of the RPC kind pass through as their own type. Anything unmapped becomes
 * TechnicalError and is logged: std::exception text at TRACE, and any other type as "unknown
 * exception" at WARNING.
 */
#include <Calverin/Engine/BPFFilter.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/FlowvaneExceptionMapper.h>
#include <Calverin/IPAddress.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Engine/InterfaceCounters.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Engine/PacketTags.h>
#include <Calverin/RPC/UnknownCommand.h>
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

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Calverin;
namespace S = Calverin::Stack;

namespace {

using Names = std::vector<std::string>;

// The name path and the message taken from the first and second elements of
// RPC::Exception::getDetails.
struct Mapped {
  Names names;
  std::string message;
};

// What the mapper makes of the exception that `raise` throws.
Mapped Map(const std::function<void()>& raise) {
  // The inner catch(...) makes the thrown exception current, which is what rethrow_rpc_exception
  // rethrows from. The outer handlers catch what the mapper throws in turn.
  try {
    try {
      raise();
    } catch (...) {
      rethrow_rpc_exception();
    }
  } catch (const RPC::Exception& e) {
    return {std::get<0>(e.getDetails()), std::get<1>(e.getDetails())};
  } catch (...) {
    ADD_FAILURE() << "mapper threw something other than RPC::Exception";
  }
  // This point is reached only after a failure has been recorded, so empty names and an empty
  // message are returned.
  return {};
}

// kConfig is the bare ConfigError path. Config and Init add a leaf name under ConfigError or
// InitializationError.
const Names kConfig{"DomainError", "ConfigError"};
Names Config(const char* leaf) { return {"DomainError", "ConfigError", leaf}; }
Names Init(const char* leaf) { return {"DomainError", "InitializationError", leaf}; }

struct Case {
  const char* label;
  std::function<void()> raise;
  Names names;
  std::string message;
};

}  // namespace

TEST(ExceptionMapper, EveryInternalExceptionBecomesItsClientError) {
  const IPv6Address v6 = IPv6Address::FromString("2001:db8::1");
  const IPv4Address v4 = IPv4Address::FromString("10.0.0.9");
  // Expected messages for the IPv6 cases use the address as toString prints it, not the literal
  // passed to FromString.
  const std::string v6Text = v6.toString();  // the argument text is the address as it prints
  // Names and messages are compared exactly as the mapper produces them. Several cases send a
  // fixed text instead of the exception's own: SessionAlreadyExists gives "Time-Wait",
  // PacketRequired gives "Packet", and the snapshot-interval errors give their own name.
  // IGMPv3TODO gives its type name, while MLDv2PendingStateChange keeps its text. Parse failures
  // come from FromString itself and map to deeper paths, such as BadIPAddress followed by
  // BadIPv4Address. An unmapped engine error is named like "Stream.InvalidFrameInterval", and a
  // non-std exception such as 42 gives TechnicalError with an empty message.
  const Case cases[] = {
      {"client error unchanged", [] { throw Communication::ConfigError("own text"); }, kConfig, "own text"},
      {"unknown command unchanged", [] { throw RPC::UnknownCommand("Stream.start"); }, {"UnknownCommand"},
       "Stream.start"},
      {"ipv4 parse", [] { IPv4Address::FromString("10.0.0.256"); },
       {"DomainError", "ConfigError", "BadIPAddress", "BadIPv4Address"}, "10.0.0.256"},
      {"ipv6 parse", [] { IPv6Address::FromString("2001::g"); },
       {"DomainError", "ConfigError", "BadIPAddress", "BadIPv6Address"}, "2001::g"},
      {"ip parse", [] { IPAddress::FromString("abc"); }, {"DomainError", "ConfigError", "BadIPAddress"}, "abc"},
      {"mac parse", [] { throw MACAddress::ParseError("00:zz"); }, Config("BadMACAddress"), "00:zz"},
      {"protocol not registered", [] { throw S::ProtocolStack::ProtocolNotRegistered("UDPProtocol"); }, kConfig,
       "UDPProtocol"},
      {"pppoe discovery", [] { throw S::PPPoEDiscoveryProtocol::DiscoveryTimeout(); },
       Init("PPPoEDiscoveryTimeout"), ""},
      {"pppoe service", [] { throw S::PPPoEDiscoveryProtocol::ServiceNameError(std::string("isp")); },
       Config("PPPoEServiceNameError"), "isp"},
      {"ipv6 resolve", [v6] { throw S::IPv6Protocol::ResolveTimeout(v6); }, Init("AddressResolutionFailed"),
       v6Text},
      {"ipv6 refused", [v6] { throw S::IPv6Protocol::ResolutionRefused(v6); }, Init("AddressResolutionFailed"),
       v6Text},
      {"router required", [v6] { throw S::IPv6Protocol::RouterRequired(v6); }, Init("RouterRequired"),
       v6Text},
      {"duplicate address", [v6] { throw S::IPv6Protocol::DuplicateAddressDetected(v6); },
       Config("DuplicateAddressDetected"), v6Text},
      {"router solicitation", [] { throw S::IPv6Protocol::RouterSolicitiationTimeout(); },
       Init("RouterSolicitationFailed"), ""},
      // Detection still running: a technical error with the exception's name.
      {"detection running", [v6] { throw S::IPv6Protocol::AlreadyPerformingDuplicateAddressDetection(v6); },
       {"TechnicalError"}, "AlreadyPerformingDuplicateAddressDetection"},
      {"arp timeout", [v4] { throw S::ARPTimeout(v4); }, Init("AddressResolutionFailed"), "10.0.0.9"},
      {"arp refused", [v4] { throw S::ARPResolutionRefused(v4); }, Init("AddressResolutionFailed"), "10.0.0.9"},
      {"arp destination", [v4] { throw S::ARPProtocol::InvalidDestination(v4); }, Config("InvalidDestination"),
       "10.0.0.9"},
      {"dhcpv4", [] { throw S::DHCPTimeout(std::string("Discover")); }, Init("DHCPFailed"), "Discover"},
      {"dhcpv6", [] { throw S::DHCPv6Timeout(std::string("Solicit")); }, Init("DHCPFailed"), "Solicit"},
      {"tcp timeout", [] { throw S::TCPConnectionTimeout(); }, Init("TCPConnectionTimout"), ""},
      {"tcp reset", [] { throw S::TCPConnectionResetByPeer(); }, {"DomainError", "TCPConnectionResetByPeer"}, ""},
      {"tcp aborted", [] { throw S::TCPConnectionAborted(); }, {"DomainError", "TCPConnectionAborted"}, ""},
      {"tcp refused", [] { throw S::TCPConnectionRefused(); }, Init("TCPConnectionRefused"), ""},
      {"tcp port used", [] { throw S::TCPPortNumberAlreadyUsed(static_cast<unsigned short>(80)); },
       Config("PortNumberAlreadyUsed"), "80"},
      {"session exists", [] { throw S::SessionAlreadyExists(); }, Config("SessionAlreadyExists"), "Time-Wait"},
      {"igmp report too large", [] { throw S::IGMPv3ReportTooLarge(std::size_t(16380)); }, Config("InvalidConfig"),
       "16380"},
      {"mld report too large", [] { throw S::MLDv2ReportTooLarge(std::size_t(90)); }, Config("InvalidConfig"), "90"},
      {"mld pending change",
       [] { throw S::MLDv2PendingStateChange(std::string("IPv6MulticastListen with pending state change")); },
       {"TechnicalError"}, "IPv6MulticastListen with pending state change"},
      {"igmp pending change", [] { throw S::IGMPv3TODO(std::string("IPMulticastListen with pending state change")); },
       {"TechnicalError"}, "IGMPv3TODO"},
      {"http uri", [] { throw S::HTTPSession::InvalidRequestURI(std::string("http://[")); },
       Config("InvalidRequestURI"), "http://["},
      {"http size", [] { throw S::HTTPSession::InvalidRequestSize(std::string("0")); }, Config("InvalidRequestSize"),
       "0"},
      {"stream running", [] { throw Stream::ConfigAttemptedDuringRun(); },
       {"DomainError", "InProgressError", "ConfigAttemptedDuringRun"}, ""},
      {"stream no packet", [] { throw Stream::PacketRequired(); }, Config("IncompleteConfig"), "Packet"},
      {"frame too big", [] { throw Stream::FrameTooBig(9000); }, Config("BadFrameLength"), "9000"},
      {"frame too small", [] { throw Stream::FrameTooSmall(59); }, Config("FrameTooSmall"), "59"},
      {"stream interval", [] { throw StreamResults::InvalidSnapshotInterval(); }, kConfig,
       "InvalidSnapshotInterval"},
      {"frame interval", [] { throw StreamPacket::InvalidSnapshotInterval(0); }, kConfig,
       "InvalidSnapshotInterval"},
      {"unordered random field", [] { throw Stream::UnorderedFieldModifierRange(); }, kConfig,
       "Random field modifier: minimum above maximum"},
      {"trigger interval", [] { throw Trigger::InvalidSnapshotInterval(); }, kConfig, "InvalidSnapshotInterval"},
      {"counters interval", [] { throw InterfaceCounters::InvalidSnapshotInterval(); }, kConfig,
       "InvalidSnapshotInterval"},
      {"latency range", [] { throw Trigger::InvalidLatencyDistributionRange(); }, kConfig,
       "InvalidLatencyDistributionRange"},
      {"conflicting tags", [] { throw PacketTags::ConflictingTags(); }, kConfig, "ConflictingTags"},
      {"tag position", [] { throw PacketTags::InvalidTagPosition(); }, kConfig, "InvalidTagPosition"},
      {"bad filter", [] { throw BPFFilter::BadFilter("tcp port x"); }, Config("BadFilter"), "tcp port x"},
      {"not found", [] { throw std::runtime_error("Remote object not found: X_1"); }, {"TechnicalError"},
       "Remote object not found: X_1"},
      {"other engine error", [] { throw Stream::InvalidFrameInterval(0); }, {"TechnicalError"},
       "Stream.InvalidFrameInterval"},
      {"not a std::exception", [] { throw 42; }, {"TechnicalError"}, ""},
  };
  // The capture holds log output for the whole loop. What gets logged is checked in
  // TechnicalErrorsAreLogged.
  Testing::LogCapture log(Logging::ERROR);  // the raise lines of the table are not under test
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row runs its lambda through Map independently, so the order of the table does not
    // matter.
    const Mapped mapped = Map(c.raise);
    EXPECT_EQ(mapped.names, c.names);
    EXPECT_EQ(mapped.message, c.message);
  }
}

// A client error logs nothing. The std::runtime_error logs its what() at TRACE, and the int logs
// "unknown exception" at WARNING, so exactly two lines are expected, in throw order.
TEST(ExceptionMapper, TechnicalErrorsAreLogged) {
  Testing::LogCapture log(Logging::TRACE);
  Map([] { throw Communication::ConfigError("quiet"); });
  EXPECT_TRUE(log.lines().empty());
  Map([] { throw std::runtime_error("Remote object not found: 7"); });
  Map([] { throw 1; });
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Logging::LogLine(Logging::TRACE, "Rethrowing Technical error: Remote object not found: 7"));
  EXPECT_EQ(lines[1], Logging::LogLine(Logging::WARNING, "Rethrowing Technical error: unknown exception"));
}

// A client error comes back as the same type, so it can be caught as BadIPv4Address and not only
// as RPC::Exception. Its message stays at the second element of the details.
TEST(ExceptionMapper, ClientErrorPassesAsTheSameObjectType) {
  try {
    try {
      throw Communication::BadIPv4Address(std::string("x"));
    } catch (...) {
      rethrow_rpc_exception();
    }
  } catch (const Communication::BadIPv4Address& e) {
    EXPECT_EQ(std::get<1>(e.getDetails()), "x");
    return;
  }
  // This is reached only if nothing was thrown. Any other exception type leaves the test and fails
  // it there.
  FAIL();
}
