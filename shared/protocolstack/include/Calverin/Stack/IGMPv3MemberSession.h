#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/BasicSession.h>
#include <Calverin/Stack/IGMPProtocol.h>
#include <Calverin/Stack/IGMPTypes.h>
#include <Calverin/Stack/IGMPv3Decoders.h>
#include <Calverin/Stack/IGMPv3Packets.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MembershipStateChange.h>
#include <Calverin/Stack/MembershipTimer.h>
#include <Calverin/Stack/Packet.h>

#include <cstdint>
#include <future>
#include <memory>

namespace Calverin {
namespace Stack {

class IPv4Session;

// A group that no member session can be opened for.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(IGMPv3InvalidGroupAddress, IPv4Address);

// The port's reception state for one group (RFC 3376 section 3). Include with no sources
// is not being a member.
struct IGMPv3MemberSessionConfig {
  IPv4Address mGroupAddress;
  IGMPv3FilterMode mFilterMode = IGMPv3FilterMode::Include;
  IGMPv3SourceList mSourceList;

  const IPv4Address& getGroupAddress() const { return mGroupAddress; }
  IGMPv3FilterMode getFilterMode() const { return mFilterMode; }
  const IGMPv3SourceList& getSourceList() const { return mSourceList; }
  bool isMember() const { return mFilterMode != IGMPv3FilterMode::Include || !mSourceList.empty(); }
};

// The counters of one membership, never reset.
struct IGMPv3MemberStats {
  using Snapshot = IGMPv3MemberStats;

  std::uint64_t rxPackets = 0;
  std::uint64_t rxQueries = 0;
  std::uint64_t rxIGMPv2Reports = 0;
  std::uint64_t rxIGMPv1Reports = 0;
  std::uint64_t txPackets = 0;
  std::uint64_t txIGMPv3Reports = 0;
  std::uint64_t txIGMPv2Reports = 0;
  std::uint64_t txIGMPv2Leaves = 0;
  std::uint64_t txIGMPv1Reports = 0;

  Snapshot getSnapshot() const { return *this; }
};

// One group membership of the port with the host's IGMP behaviour for it, in the version
// it was opened with: IGMPv1/v2 sessions join and leave, IGMPv3 sessions set a filter. A
// change of state is reported at once and repeated robustness − 1 times after random delays;
// queries are answered after a random delay, in the older version while an older querier is
// present. Stack thread only, except the External forms.
class IGMPv3MemberSession
    : public BasicSession<IGMPProtocol, IGMPv3MemberSession, IGMPv3MemberSessionConfig, IGMPv3MemberStats> {
 public:
  IGMPv3MemberSession(Internal in, IGMPProtocol& protocol, IPv4Session& lower, const IPv4Address& group,
                      IGMPVersion version);
  ~IGMPv3MemberSession();

  IGMPVersion getVersion() const { return mVersion; }
  // The lower of the session's version and the layer's mode.
  IGMPVersion getHostCompatibilityMode(Internal in) const;

  // The futures complete when the change's last repetition is sent or the repetitions end
  // early; at once when nothing is repeated. Join and Leave throw IGMPIncompatibleVersion on
  // an IGMPv3 session, IPMulticastListen on IGMPv1/v2 sessions; IPMulticastListen throws
  // IGMPv3TODO while a change is repeated and IGMPv3ReportTooLarge, changing nothing, for a
  // change whose report would not fit one IPv4 datagram.
  std::future<void> Join(Internal in);
  std::future<void> Leave(Internal in);
  std::future<void> IPMulticastListen(Internal in, IGMPv3FilterMode mode, const IGMPv3SourceList& sources);
  // From another thread: run on the stack thread and wait; rethrow what it threw.
  std::future<void> Join(External);
  std::future<void> Leave(External);
  std::future<void> IPMulticastListen(External, IGMPv3FilterMode mode, const IGMPv3SourceList& sources);

  // Ends the repetitions of a pending change, whose future then completes.
  void cancelStateChange(Internal in);
  bool hasPendingStateChange(Internal) const;
  bool hasPendingResponse(Internal) const { return mGroupStateResponse.timer.hasPendingEvent(); }

  // Another host's IGMPv1/v2 report for the group.
  void do_pop(Internal in, Session& lls, const IGMPv3InteropDecoder& report);
  // An IGMPv1/v2 query, for any group.
  void do_pop(Internal in, Session& lls, const IGMPInteropQueryDecoder& query);
  // An IGMPv3 query for this group (with or without sources).
  void do_pop(Internal in, Session& lls, const IGMPv3QueryDecoder& query);
  // Nothing sits above a member session.
  void do_push(Internal in, Packet& packet);

  // On every change of the layer's mode.
  void cancelAllTimers(Internal in);

  void transmitCurrentStateReport(Internal in);
  void transmitVersion1MembershipReport(Internal in);
  void transmitVersion2MembershipReport(Internal in);
  void transmitVersion2LeaveGroup(Internal in);

 private:
  // With the state the change leads to; its records are the pending IGMPv3 report's.
  struct StateChange : MembershipStateChange {
    IGMPv3FilterMode filterMode = IGMPv3FilterMode::Include;
    IGMPv3SourceList sourceList;
  };
  struct GroupStateResponse {
    MembershipTimer timer;
    // The sources of the group-and-source queries to answer; empty answers the whole group.
    IGMPv3SourceList recordedSources;
  };

  bool setJoinState(Internal in, std::uint8_t robustness);
  bool setLeaveState(Internal in);
  bool setNextState(Internal in, IGMPv3FilterMode mode, const IGMPv3SourceList& sources, std::uint8_t robustness);
  bool setNextInteropState(Internal in, IGMPv3FilterMode mode, const IGMPv3SourceList& sources,
                           std::uint8_t robustness);
  bool setInteropMemberState(Internal in, std::uint8_t robustness);
  bool setInteropNonMemberState(Internal in);
  bool prepareRetransmission(Internal in, std::uint8_t robustness);
  void setRetransmissionTimer(Internal in);
  void delayedExecute(Internal in);
  void transmitReport(Internal in);
  void transmitStateChangeReport(Internal in);

  void answerInteropQuery(Internal in, Deciseconds maxResponseTime);
  void answerQuery(Internal in);
  void transmitGroupStateReport(Internal in, const IGMPv3SourceList& queried);
  void transmitRecord(Internal in, IGMPv3FilterMode mode, const IGMPv3SourceList& sources);
  void pushDown(Internal in, Packet& packet);
  std::uint8_t robustness() const;
  std::weak_ptr<const void> guard();

  IGMPVersion mVersion;
  StateChange mStateChange;
  GroupStateResponse mGroupStateResponse;
};

// Opens the group's session (not a member) with its own IPv4 session. An open one is
// returned when `reuseExisting` is set and its version matches; otherwise it throws
// SessionAlreadyExists, or IGMPIncompatibleVersion with the version asked for. A group
// outside 224.0.0.0/4, 0.0.0.0, 224.0.0.1, 224.0.0.2 and 224.0.0.22 throw
// IGMPv3InvalidGroupAddress (before anything is dispatched in the External form).
IGMPv3MemberSession& OpenIGMPMemberSession(Internal in, IGMPProtocol& protocol, IGMPVersion version,
                                           const IPv4Address& group, bool reuseExisting);
IGMPv3MemberSession& OpenIGMPMemberSession(External, IGMPProtocol& protocol, IGMPVersion version,
                                           const IPv4Address& group, bool reuseExisting);

}  // namespace Stack
}  // namespace Calverin
