#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/BasicSessionManager.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MLDDecoders.h>
#include <Calverin/Stack/MLDGeneralQueryHandler.h>
#include <Calverin/Stack/MLDTypes.h>
#include <Calverin/Stack/MembershipClock.h>
#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/Validator.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {
namespace Stack {

class IPv6Decoder;
class IPv6Protocol;
class IPv6Session;
class MLDMulticastListenerSession;
class Packet;
class Session;

// An operation that the session's version does not allow, or an existing session of another
// version; the argument is the version asked for.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(MLDIncompatibleVersion, MLDVersion);
// Another filter state asked for while a change is still being repeated.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(MLDv2PendingStateChange, std::string);
// A state or change whose report would not fit one frame of the port; the argument is its
// source count.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(MLDv2ReportTooLarge, std::size_t);

// The layer's counters, never reset; a Snapshot is a copy taken on the stack thread.
struct MLDProtocolStats {
  using Snapshot = MLDProtocolStats;

  std::uint64_t rxPackets = 0;
  std::uint64_t txPackets = 0;
  std::uint64_t rxQueries = 0;
  std::uint64_t rxMLDv1Queries = 0;
  std::uint64_t rxMLDv2Queries = 0;
  std::uint64_t rxReports = 0;
  std::uint64_t rxMLDv2Reports = 0;
  std::uint64_t rxMLDv1Reports = 0;
  std::uint64_t rxMLDv1Done = 0;
  std::uint64_t txReports = 0;
  std::uint64_t txMLDv2Reports = 0;
  std::uint64_t txMLDv1Reports = 0;
  std::uint64_t txMLDv1Done = 0;

  Snapshot getSnapshot() const { return *this; }
};

// The multicast-listener layer of one IPv6 layer (MLDv1 and MLDv2 listener side, RFC 2710
// and RFC 3810), a member of it: it checks and counts the MLD messages the ICMPv6 dispatch
// hands it, lets the general-query handler and then the listener sessions see queries, hands
// other listeners' MLDv1 reports to the session of their address, sends the sessions' MLDv2
// reports, and owns the listener sessions by address. Stack thread only.
class MLDProtocol : public Protocol, public Validator<MLDv2LegacyDecoder>, public MLDProtocolStats {
 public:
  using MulticastListenerSessionManager = BasicSessionManager<MLDProtocol, MLDMulticastListenerSession, IPv6Address>;

  MLDProtocol(Internal in, IPv6Protocol& ipv6);
  ~MLDProtocol() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;
  IPv6Protocol& getIPv6Protocol() const { return mIPv6; }

  // The handlers of received ICMPv6 types 130, 131, 132 and 143.
  void receiveMulticastListenerQuery(Internal in, Session& lls, const IPv6Decoder& packet);
  void receiveMulticastListenerReport(Internal in, Session& lls, const IPv6Decoder& packet);
  void receiveMulticastListenerDone(Internal in, Session& lls, const IPv6Decoder& packet);
  void receiveVersion2MulticastListenerReport(Internal in, Session& lls, const IPv6Decoder& packet);
  // A query that passed the first validation.
  void popListenerQuery(Internal in, Session& lls, const MLDv2LegacyDecoder& query);
  // A query of either version that passed its checks: a general one to every session, else to its address's.
  template <typename Query>
  void popValidQuery(Internal in, Session& lls, const Query& query);

  // The address's session, or an empty pointer; never for ::.
  const std::shared_ptr<MLDMulticastListenerSession>& findSession(Internal, const IPv6Address& address) const;
  // SessionAlreadyExists (after closing the new session) when the address has one.
  MLDMulticastListenerSession& addSession(Internal in, const IPv6Address& address,
                                          std::shared_ptr<MLDMulticastListenerSession> session);
  std::size_t getSessionCount(Internal in) const { return mSessions.getSessionCount(in); }
  // Whether a session of the address is listening (to any source).
  bool isListeningTo(Internal in, const IPv6Address& address) const;

  MLDVersion getHostCompatibilityMode(Internal) const { return mHostCompatibilityMode; }
  // A change cancels every session's timers first.
  void setHostCompatibilityMode(Internal in, MLDVersion mode);
  const MLDGeneralQueryHandler& getGeneralQueryHandler() const { return mGeneralQueryHandler; }
  std::uint8_t getRobustnessVariable() const { return mGeneralQueryHandler.getQueryCache().robustnessVariable; }

  // Whether a report of `records` records with `sources` sources in all fits one frame.
  bool fitsOneReport(Internal in, std::size_t records, std::size_t sources) const;
  // The room of one MLD message in a frame of the port: behind the link header, the IPv6
  // header and the 8-byte hop-by-hop header.
  std::size_t getMaxMessageLength(Internal in) const;

  // The report header in front of the records, then the report to ff02::16.
  void transmitMLDv2MulticastListenerReport(Internal in, Packet& records, std::uint16_t numberOfMulticastAddressRecords);
  // A finished report, from the link-local address to ff02::16, on a session of its own.
  void transmitMLDv2MulticastListenerReport(Internal in, Packet& report);
  // Fills the checksum and sends through the IPv6 session.
  void do_push(Internal in, Session& lls, Packet& packet);
  // The same, then closes the session unless something else uses it.
  void do_push_and_close(Internal in, IPv6Session& session, Packet& packet);

  // The layer's time source and timer queue; a test may set its own before any timer runs.
  MembershipClock& getClock() const { return *mClock; }
  void setClock(Internal, std::unique_ptr<MembershipClock> clock) { mClock = std::move(clock); }
  // Held weakly by the layer's own timers, so that they do nothing once it is gone.
  std::weak_ptr<const void> getGuard() const { return mGuard; }

  Validator<MLDv2ListenerQueryDecoder> mQueryValidator;
  Validator<MLDInteropListenerQueryDecoder> mInteropQueryValidator;
  Validator<MLDv2InteropDecoder> mInteropValidator;

 private:
  std::shared_ptr<MLDMulticastListenerSession> lookup(const IPv6Address& address);
  template <typename Decoder>
  void popGuarded(Internal in, Session& lls, MLDMulticastListenerSession& session, const Decoder& decoder);
  std::vector<std::shared_ptr<MLDMulticastListenerSession>> sessionsInOrder() const;

  IPv6Protocol& mIPv6;
  MLDGeneralQueryHandler mGeneralQueryHandler;
  MulticastListenerSessionManager mSessions;
  MLDVersion mHostCompatibilityMode = MLDVersion::MLDv2;
  std::unique_ptr<MembershipClock> mClock;
  std::shared_ptr<const int> mGuard = std::make_shared<const int>(0);
};

// A multicast IPv6 session for MLD messages from `source` to `destination`: hop limit 1 and
// the Router Alert option (RFC 2711) in a hop-by-hop header.
IPv6Session& OpenMLDIPv6Session(Internal in, IPv6Protocol& ipv6, const IPv6Address& source,
                                const IPv6Address& destination);

}  // namespace Stack
}  // namespace Calverin
