#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/BasicProtocol.h>
#include <Calverin/Stack/BasicSessionManager.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/IGMPTypes.h>
#include <Calverin/Stack/IGMPv3Decoders.h>
#include <Calverin/Stack/IGMPv3Packets.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MembershipClock.h>
#include <Calverin/Stack/MembershipTimer.h>
#include <Calverin/Stack/Validator.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {
namespace Stack {

class IPv4Protocol;
class IPv4Session;
class IGMPProtocol;
class IGMPv3MemberSession;

// An operation that the session's version does not offer, or an open session of another
// version; the argument is the version.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(IGMPIncompatibleVersion, IGMPVersion);
// A filter change asked for while the previous one is still being repeated.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(IGMPv3TODO, std::string);
// A change whose report would not fit one IPv4 datagram; the argument is its source count.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(IGMPv3ReportTooLarge, std::size_t);

// The layer's counters, never reset; a Snapshot is a copy taken on the stack thread.
struct IGMPProtocolStats {
  using Snapshot = IGMPProtocolStats;

  std::uint64_t rxPackets = 0;
  std::uint64_t txPackets = 0;
  std::uint64_t rxQueries = 0;
  std::uint64_t rxIGMPv1Queries = 0;
  std::uint64_t rxIGMPv2Queries = 0;
  std::uint64_t rxIGMPv3Queries = 0;
  std::uint64_t rxReports = 0;
  std::uint64_t rxIGMPv3Reports = 0;
  std::uint64_t rxIGMPv2Reports = 0;
  std::uint64_t rxIGMPv2Leaves = 0;
  std::uint64_t rxIGMPv1Reports = 0;
  std::uint64_t txReports = 0;
  std::uint64_t txIGMPv3Reports = 0;
  std::uint64_t txIGMPv2Reports = 0;
  std::uint64_t txIGMPv2Leaves = 0;
  std::uint64_t txIGMPv1Reports = 0;

  Snapshot getSnapshot() const { return *this; }
};

// The layer has no settings of its own: the querier's values are in the query cache.
struct IGMPv3ProtocolConfig {};

// What the last general queries said of the querier (RFC 3376 section 8).
struct IGMPQueryCache {
  std::uint8_t robustnessVariable = 2;
  Deciseconds queryInterval{1250};
  Deciseconds maxRespTime{100};
};

// The querier on the link as general queries show it: the query cache and the two
// older-version-querier-present timers that lower the host's compatibility mode.
class IGMPv3QuerySession {
 public:
  explicit IGMPv3QuerySession(IGMPProtocol& protocol) : mProtocol(protocol) {}

  // A general query; the delivering session is the query's IPv4 session.
  void pop(Internal in, Session& lls, const IGMPv3QueryDecoder& query);
  void pop(Internal in, Session& lls, const IGMPInteropQueryDecoder& query);

  const IGMPQueryCache& getQueryCache() const { return mQueryCache; }
  bool isOlderVersionQuerierPresent(IGMPVersion version) const;
  MembershipClock::TimePoint getOlderVersionQuerierPresentTimeout(IGMPVersion version) const;

  // Kept for diagnosis only.
  std::uint64_t mGeneralQueries = 0;
  std::uint64_t mIGMPv3GeneralQueries = 0;
  std::uint64_t mIGMPv2GeneralQueries = 0;
  std::uint64_t mIGMPv1Queries = 0;

 private:
  void syncQueryCache(const IGMPv3QueryDecoder& query);
  void syncQueryCache(const IPv4Address& source, const IGMPInteropQueryDecoder& query);
  void setOlderVersionTimer(Internal in, MembershipTimer& timer, IGMPVersion version);
  void olderVersionQuerierPresentTimeout(Internal in, IGMPVersion version);

  IGMPProtocol& mProtocol;
  IGMPQueryCache mQueryCache;
  IPv4Address mLastQuerier;
  ReceivedBytes::TimePoint mLastQueryTime;
  bool mHasLastQuery = false;
  MembershipTimer mIGMPv1Timer;
  MembershipTimer mIGMPv2Timer;
};

// The IGMP host of one port (IGMPv1 to IGMPv3, RFC 3376 with the compatibility rules of its
// section 7), over the port's IPv4 layer as IP protocol 2: it checks and counts every received
// message, tracks the querier, answers general queries for all groups, hands the rest to
// the member session of its group and owns the member sessions by group. Stack thread only.
class IGMPProtocol : public BasicProtocol<IGMPProtocol, IGMPv3LegacyDecoder, IGMPv3ProtocolConfig, IGMPProtocolStats> {
 public:
  using MemberSessionManager = BasicSessionManager<IGMPProtocol, IGMPv3MemberSession, IPv4Address>;

  // Registers itself with the IPv4 layer for protocol 2 (std::runtime_error when taken).
  IGMPProtocol(Internal in, IPv4Protocol& ipv4);
  ~IGMPProtocol() override;

  // A message that passed the common checks (the receive path of the base).
  void do_pop(Internal in, Session& lls, const IGMPv3LegacyDecoder& decoder);

  IPv4Protocol& getIPv4() const { return mIPv4; }

  // The group's session, or an empty pointer; never for 0.0.0.0.
  const std::shared_ptr<IGMPv3MemberSession>& findSession(Internal, const IPv4Address& group) const;
  // SessionAlreadyExists (after closing the new session) when the group has one.
  IGMPv3MemberSession& addSession(Internal in, const IPv4Address& group, std::shared_ptr<IGMPv3MemberSession> session);
  std::size_t getSessionCount(Internal in) const { return mSessions.getSessionCount(in); }

  IGMPVersion getHostCompatibilityMode(Internal) const { return mHostCompatibilityMode; }
  // A change cancels the pending answer for all groups and every session's timers.
  void setHostCompatibilityMode(Internal in, IGMPVersion mode);
  const IGMPv3QuerySession& getQuerySession() const { return mQuerySession; }
  const IGMPQueryCache& getQueryCache() const { return mQuerySession.getQueryCache(); }

  // Milliseconds in [20, maximum response time × 100]; the time must not be zero.
  long selectTransmitDelay(Internal, Deciseconds maxResponseTime) const;

  // Adds the report header in front of the records, then sends the report.
  void transmitIGMPv3MembershipReport(Internal in, Packet& records, std::uint16_t numberOfRecords);
  // A finished report, to 224.0.0.22 with type of service 0xC0.
  void transmitIGMPv3MembershipReport(Internal in, Packet& report);
  // The answer for all groups: each member session reports its own state by its version.
  void transmitCurrentStateReport(Internal in);
  bool hasPendingInterfaceResponse() const { return mInterfaceResponse.hasPendingEvent(); }

  bool validateGeneralQuery(const Session& lls) const;
  bool validateOlderVersionReport(const Session& lls, const IGMPv3InteropDecoder& report) const;

  MembershipClock& getClock() const { return *mClock; }
  // A clock of the caller's, for tests: set before any timer is armed.
  void setClock(Internal, std::unique_ptr<MembershipClock> clock) { mClock = std::move(clock); }
  // Held weakly by the layer's own timers, so that they do nothing once it is gone.
  std::weak_ptr<const void> getGuard() const { return mGuard; }

  Validator<IGMPv3QueryDecoder> mQueryValidator;
  Validator<IGMPInteropQueryDecoder> mInteropQueryValidator;
  Validator<IGMPv3InteropDecoder> mInteropValidator;

 private:
  friend class IGMPv3QuerySession;

  void popQuery(Internal in, Session& lls, const IGMPv3LegacyDecoder& decoder);
  void popVersion3Query(Internal in, Session& lls, const IGMPv3QueryDecoder& query);
  void popInteropQuery(Internal in, Session& lls, const IGMPInteropQueryDecoder& query);
  void popInteropReport(Internal in, Session& lls, const IGMPv3LegacyDecoder& decoder);
  // The session of the group through the one-entry cache; empty when there is none.
  std::shared_ptr<IGMPv3MemberSession> lookup(const IPv4Address& group);
  // A session's receive step; a standard exception closes that session when unused.
  template <typename Decoder>
  void popGuarded(Internal in, Session& lls, IGMPv3MemberSession& session, const Decoder& decoder);
  std::vector<std::shared_ptr<IGMPv3MemberSession>> sessionsInOrder() const;

  IPv4Protocol& mIPv4;
  IGMPv3QuerySession mQuerySession;
  MemberSessionManager mSessions;
  MembershipTimer mInterfaceResponse;
  IGMPVersion mHostCompatibilityMode = IGMPVersion::IGMPv3;
  std::unique_ptr<MembershipClock> mClock;
  std::shared_ptr<const int> mGuard = std::make_shared<const int>(0);
};

// The IPv4 session of IGMP messages to `destination`: time to live 1 and the Router Alert
// option (RFC 2113), towards the group's multicast MAC address.
IPv4Session& OpenIGMPIPv4Session(Internal in, IPv4Protocol& ipv4, const IPv4Address& destination, std::uint8_t tos);

}  // namespace Stack
}  // namespace Calverin
