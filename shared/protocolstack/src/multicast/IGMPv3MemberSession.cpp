/*
 * Keeps one host's membership of one IPv4 multicast group across IGMPv1, v2 and v3. Callers change
 * state through Join and Leave on older-version sessions, or IPMulticastListen on IGMPv3 ones; the
 * External overloads dispatch to the scheduler and wait. A state change sends a report at once and
 * arms mStateChange to repeat it later. Received queries arm mGroupStateResponse, whose timer
 * sends the answer in the form the effective compatibility mode calls for. Sessions come from
 * OpenIGMPMemberSession, which refuses reserved groups and registers each new session with the
 * protocol.
 */
#include <Calverin/Stack/IGMPv3MemberSession.h>

#include "multicast/MembershipSourceSets.h"

#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv4Session.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <algorithm>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

constexpr Deciseconds kDefaultMaxResponseTime{100};
const IPv4Address kAllRouters(224, 0, 0, 2);

// A zero maximum response time becomes 100 tenths, which is 10 s; any other value passes
// unchanged.
Deciseconds OrDefault(Deciseconds time) { return time.count() == 0 ? kDefaultMaxResponseTime : time; }

// With the sizes equal, finding every new source in the configured list is enough to show both
// lists hold the same addresses.
bool SameState(const IGMPv3MemberSessionConfig& config, IGMPv3FilterMode mode, const IGMPv3SourceList& sources) {
  if (config.mFilterMode != mode || config.mSourceList.size() != sources.size()) return false;
  return std::all_of(sources.begin(), sources.end(),
                     [&config](const IPv4Address& s) { return config.mSourceList.count(s) != 0; });
}

// Refuses what a report cannot carry before anything changes.
void CheckReportLength(std::size_t records, std::size_t sources) {
  if (sources > IGMPv3MaxSourcesPerReport || IGMPv3ReportLength(records, sources) > IGMPMaxMessageLength)
    CALVERIN_STACK_THROW(IGMPv3ReportTooLarge, sources);
}

bool IsUsableGroup(const IPv4Address& group) {
  // All-systems is never reported (RFC 2236 §6); all-routers and the IGMPv3 routers' group are
  // no groups to join either.
  return IsMulticast(group) && group != IPv4Address(224, 0, 0, 1) && group != IPv4Address(224, 0, 0, 2) &&
         group != IPv4Address(224, 0, 0, 22);
}

}  // namespace

// Starts in INCLUDE mode with no sources, the non-member state that Join and Leave also test for.
IGMPv3MemberSession::IGMPv3MemberSession(Internal in, IGMPProtocol& protocol, IPv4Session& lower,
                                         const IPv4Address& group, IGMPVersion version)
    : BasicSession(in, protocol, lower, IGMPv3MemberSessionConfig{group, IGMPv3FilterMode::Include, {}}, 8),
      mVersion(version) {}

IGMPv3MemberSession::~IGMPv3MemberSession() = default;

IGMPVersion IGMPv3MemberSession::getHostCompatibilityMode(Internal in) const {
  // Whichever of the session's own version and the interface's current mode compares lower under
  // IGMPVersion's ordering decides the message format.
  return std::min(mVersion, getProtocol().getHostCompatibilityMode(in));
}

// Uses the robustness from the latest query; the query session sets it to 2 when a query gave
// none.
std::uint8_t IGMPv3MemberSession::robustness() const { return getProtocol().getQueryCache().robustnessVariable; }

// Handed to every timer this session arms. shared_from_this needs the session to be owned by a
// shared_ptr, which OpenIGMPMemberSession provides.
std::weak_ptr<const void> IGMPv3MemberSession::guard() { return shared_from_this(); }

bool IGMPv3MemberSession::hasPendingStateChange(Internal) const { return mStateChange.isRepeating(); }

// ---- operations ----

std::future<void> IGMPv3MemberSession::Join(Internal in) {
  // Join and Leave serve only IGMPv1 and IGMPv2 sessions; IPMulticastListen throws in the opposite
  // case.
  if (mVersion == IGMPVersion::IGMPv3) throw IGMPIncompatibleVersion(mVersion);
  // A repeated Join, whether during a pending change or as a member, succeeds at once and sends
  // nothing.
  if (hasPendingStateChange(in)) return MakeReadyFuture();
  if (isMember()) return MakeReadyFuture();
  // setJoinState returns whether repetitions were scheduled, and started receives that bool to
  // make the returned future.
  return mStateChange.started(setJoinState(in, robustness()));
}

std::future<void> IGMPv3MemberSession::Leave(Internal in) {
  if (mVersion == IGMPVersion::IGMPv3) throw IGMPIncompatibleVersion(mVersion);
  // Stops any pending join repetitions before leaving.
  cancelStateChange(in);
  // INCLUDE is the non-member state here, so leaving needs no message.
  if (mFilterMode == IGMPv3FilterMode::Include) return MakeReadyFuture();
  return mStateChange.started(setLeaveState(in));
}

std::future<void> IGMPv3MemberSession::IPMulticastListen(Internal in, IGMPv3FilterMode mode,
                                                         const IGMPv3SourceList& sources) {
  if (mVersion != IGMPVersion::IGMPv3) throw IGMPIncompatibleVersion(mVersion);
  if (hasPendingStateChange(in)) throw IGMPv3TODO("IPMulticastListen with pending state change");
  if (mode != IGMPv3FilterMode::Include && mode != IGMPv3FilterMode::Exclude)
    throw IGMPv3InvalidConversion("Filter Mode Change Record Type");
  return mStateChange.started(setNextState(in, mode, sources, robustness()));
}

std::future<void> IGMPv3MemberSession::Join(External) {
  // Runs the Internal overload through dispatch and waits for it, returning that overload's
  // future.
  return dispatch([this](Internal in) { return Join(in); }).get();
}

std::future<void> IGMPv3MemberSession::Leave(External) {
  return dispatch([this](Internal in) { return Leave(in); }).get();
}

std::future<void> IGMPv3MemberSession::IPMulticastListen(External, IGMPv3FilterMode mode,
                                                         const IGMPv3SourceList& sources) {
  return dispatch([this, mode, sources](Internal in) { return IPMulticastListen(in, mode, sources); }).get();
}

// ---- state change ----

bool IGMPv3MemberSession::setJoinState(Internal in, std::uint8_t robustnessVariable) {
  // A join is EXCLUDE with no sources, meaning every source; a leave is INCLUDE with none.
  mStateChange.filterMode = IGMPv3FilterMode::Exclude;
  mStateChange.sourceList.clear();
  return setInteropMemberState(in, robustnessVariable);
}

bool IGMPv3MemberSession::setLeaveState(Internal in) {
  mStateChange.filterMode = IGMPv3FilterMode::Include;
  mStateChange.sourceList.clear();
  return setInteropNonMemberState(in);
}

bool IGMPv3MemberSession::setNextState(Internal in, IGMPv3FilterMode mode, const IGMPv3SourceList& sources,
                                       std::uint8_t robustnessVariable) {
  // Every state must fit the one record of a current-state report.
  CheckReportLength(1, sources.size());
  // Below IGMPv3 a source list cannot be reported, so only the membership it implies matters.
  if (getHostCompatibilityMode(in) != IGMPVersion::IGMPv3)
    return setNextInteropState(in, mode, sources, robustnessVariable);
  // No change means no report, and false means no repetitions were started.
  if (SameState(*this, mode, sources)) return false;

  // old refers to mSourceList itself, which is overwritten only after the change records are built
  // from it.
  const IGMPv3SourceList& old = mSourceList;
  Packet records;
  std::uint16_t count = 0;
  // RFC 3376 §5.1: the same filter mode gives ALLOW and BLOCK records for the sources that came
  // and went, a new mode one TO_IN or TO_EX record with the whole new list.
  if (mode == mFilterMode && (mode == IGMPv3FilterMode::Include || mode == IGMPv3FilterMode::Exclude)) {
    const bool include = mode == IGMPv3FilterMode::Include;
    const auto [allow, block] = SourceListChange(include, old, sources);
    // Checked again with the real counts. For example, INCLUDE {a,b} to INCLUDE {b,c} gives an
    // ALLOW record for c and a BLOCK record for a: two records and two sources.
    CheckReportLength((allow.empty() ? 0 : 1) + (block.empty() ? 0 : 1), allow.size() + block.size());
    count = AddIGMPv3SourceListChangeRecords(records, mGroupAddress, allow, block);
  } else {
    AddIGMPv3FilterModeChangeRecord(records, mGroupAddress, mode, sources);
    count = 1;
  }
  // The built records are kept so that every repetition resends the same change.
  mStateChange.packet = std::move(records);
  mStateChange.numberOfRecords = count;
  mStateChange.filterMode = mode;
  mStateChange.sourceList = sources;
  mFilterMode = mode;
  mSourceList = sources;
  // The first report goes out now; the repetitions are sent later from the kept packet.
  transmitStateChangeReport(in);
  return prepareRetransmission(in, robustnessVariable);
}

bool IGMPv3MemberSession::setNextInteropState(Internal in, IGMPv3FilterMode mode, const IGMPv3SourceList& sources,
                                              std::uint8_t robustnessVariable) {
  mStateChange.filterMode = mode;
  mStateChange.sourceList = sources;
  const bool wasMember = isMember();
  // Older versions report only joined or not, so a message is sent only when that changes.
  const bool willBeMember = HasReceptionState(mode, sources);
  if (!wasMember && willBeMember) return setInteropMemberState(in, robustnessVariable);
  if (wasMember && !willBeMember) return setInteropNonMemberState(in);
  // A member whose sources change stays joined and records the new state silently; a non-member
  // keeps its old state.
  if (wasMember) {
    mFilterMode = mode;
    mSourceList = sources;
  }
  mStateChange.clear();
  return false;
}

bool IGMPv3MemberSession::setInteropMemberState(Internal in, std::uint8_t robustnessVariable) {
  mFilterMode = mStateChange.filterMode;
  mSourceList = mStateChange.sourceList;
  transmitReport(in);
  return prepareRetransmission(in, robustnessVariable);
}

bool IGMPv3MemberSession::setInteropNonMemberState(Internal in) {
  // State is updated before the Leave, because transmitVersion2LeaveGroup sends only once isMember
  // is false.
  mFilterMode = mStateChange.filterMode;
  mSourceList = mStateChange.sourceList;
  // In IGMPv1 mode a host leaves silently (RFC 1112 has no Leave). The Leave goes whether or not
  // this host sent the last report, which RFC 2236 §3 lets a host skip it for.
  if (getHostCompatibilityMode(in) == IGMPVersion::IGMPv2) transmitVersion2LeaveGroup(in);
  mStateChange.clear();
  return false;
}

bool IGMPv3MemberSession::prepareRetransmission(Internal in, std::uint8_t robustnessVariable) {
  if (!mStateChange.prepareRepetitions(robustnessVariable)) return false;
  setRetransmissionTimer(in);
  return true;
}

void IGMPv3MemberSession::setRetransmissionTimer(Internal in) {
  // Unsolicited Report Interval: 1 s for IGMPv3 (RFC 3376 §8.11), 10 s for IGMPv1 and IGMPv2
  // (RFC 2236 §8.10); Robustness - 1 repetitions follow the first report (RFC 3376 §5.1).
  const long upper = mVersion == IGMPVersion::IGMPv3 ? 1000 : 10000;
  mStateChange.arm(in, getProtocol().getClock(), upper, guard(), [this](Internal i) { delayedExecute(i); });
}

void IGMPv3MemberSession::delayedExecute(Internal in) {
  transmitReport(in);
  // Re-arms only while repeated() reports more to come, so the chain of repetitions ends by
  // itself.
  if (mStateChange.repeated()) setRetransmissionTimer(in);
}

void IGMPv3MemberSession::transmitReport(Internal in) {
  // Each repetition uses the mode current at send time, so a mode change between repetitions
  // changes the message format.
  switch (getHostCompatibilityMode(in)) {
    case IGMPVersion::IGMPv3:
      return transmitStateChangeReport(in);
    case IGMPVersion::IGMPv2:
      return transmitVersion2MembershipReport(in);
    case IGMPVersion::IGMPv1:
      return transmitVersion1MembershipReport(in);
  }
}

void IGMPv3MemberSession::transmitStateChangeReport(Internal in) {
  // Only setNextState fills this packet.
  CALVERIN_STACK_FATAL_CHECK(!mStateChange.packet.empty());
  // A clone is sent so the kept packet survives for the next repetition, since the protocol adds
  // the report header to the packet it is given.
  Packet copy = mStateChange.packet.clone();
  getProtocol().transmitIGMPv3MembershipReport(in, copy, mStateChange.numberOfRecords);
  ++txPackets;
  ++txIGMPv3Reports;
}

void IGMPv3MemberSession::cancelStateChange(Internal) { mStateChange.cancel(); }

void IGMPv3MemberSession::cancelAllTimers(Internal in) {
  cancelStateChange(in);
  // Stops both the state-change repetitions and any pending query answer.
  mGroupStateResponse.timer.cancel();
}

// ---- received messages ----

void IGMPv3MemberSession::do_pop(Internal in, Session&, const IGMPv3InteropDecoder& report) {
  ++rxPackets;
  if (report.getType() == IGMPv3Type::Version1MembershipReport) {
    ++rxIGMPv1Reports;
  } else {
    ++rxIGMPv2Reports;
  }
  // The other host's report stands for this host's remaining repetitions.
  cancelStateChange(in);
}

void IGMPv3MemberSession::do_pop(Internal in, Session&, const IGMPInteropQueryDecoder& query) {
  ++rxPackets;
  ++rxQueries;
  // Non-members ignore older queries, which IGMPProtocol passes to every session.
  if (!isMember()) return;
  answerInteropQuery(in, OrDefault(query.getMaxResponseTime()));
}

void IGMPv3MemberSession::answerInteropQuery(Internal in, Deciseconds maxResponseTime) {
  MembershipClock& clock = getProtocol().getClock();
  const auto now = clock.now();
  // An answer already due before the latest time this query allows stands and covers this query
  // too. For example, an answer pending at now plus 3 s, with a 10 s limit, keeps its time.
  if (mGroupStateResponse.timer.hasPendingEvent() && mGroupStateResponse.timer.getDueTime() < now + maxResponseTime)
    return;
  const auto due = now + std::chrono::milliseconds(getProtocol().selectTransmitDelay(in, maxResponseTime));
  // Older answers carry no sources, so sources recorded by an earlier IGMPv3 query are dropped.
  mGroupStateResponse.recordedSources.clear();
  mGroupStateResponse.timer.setTimer(in, clock, due, guard(), [this](Internal i) { answerQuery(i); });
}

void IGMPv3MemberSession::do_pop(Internal in, Session&, const IGMPv3QueryDecoder& query) {
  ++rxPackets;
  ++rxQueries;
  if (getHostCompatibilityMode(in) != IGMPVersion::IGMPv3) {
    // The Max Resp Code byte taken as tenths, as an older querier means it.
    if (!isMember()) return;
    return answerInteropQuery(in, OrDefault(Deciseconds(query.getMaxRespCode().code)));
  }
  if (!isMember()) return;
  const Deciseconds maxResponseTime = OrDefault(Deciseconds(query.getMaxRespCode().decode()));
  MembershipClock& clock = getProtocol().getClock();
  const auto due = clock.now() + std::chrono::milliseconds(getProtocol().selectTransmitDelay(in, maxResponseTime));
  IGMPv3SourceList& recorded = mGroupStateResponse.recordedSources;
  const bool pending = mGroupStateResponse.timer.hasPendingEvent();
  // RFC 3376 §5.2, rules 3 to 5: a group query, or a pending answer for the whole group, answers
  // for the group; otherwise the queried sources accumulate in the pending answer.
  if (query.getNumberOfSources() == 0) {
    recorded.clear();
  } else if (!pending) {
    recorded.clear();
    for (std::size_t i = 0; i < query.getNumberOfSources(); ++i) recorded.insert(query.getSourceAddress(i));
  } else if (!recorded.empty()) {
    for (std::size_t i = 0; i < query.getNumberOfSources(); ++i) recorded.insert(query.getSourceAddress(i));
    // Beyond what one answer can carry the whole group is answered: more than was asked,
    // and a flood of queries cannot grow the list without bound.
    if (recorded.size() > IGMPv3MaxSourcesPerReport) recorded.clear();
  }
  // A pending answer due sooner is never moved later, though this query's sources were already
  // merged into it above.
  if (pending && mGroupStateResponse.timer.getDueTime() < due) return;
  mGroupStateResponse.timer.setTimer(in, clock, due, guard(), [this](Internal i) { answerQuery(i); });
}

void IGMPv3MemberSession::do_push(Internal, Packet&) {
  throw std::logic_error("IGMPv3MemberSession::do_push: nothing sits above a member session");
}

// ---- sending ----

void IGMPv3MemberSession::answerQuery(Internal in) {
  // The answer's form follows the mode when the timer fires, not when the query arrived.
  switch (getHostCompatibilityMode(in)) {
    case IGMPVersion::IGMPv3:
      return transmitGroupStateReport(in, mGroupStateResponse.recordedSources);
    case IGMPVersion::IGMPv2:
      return transmitVersion2MembershipReport(in);
    case IGMPVersion::IGMPv1:
      return transmitVersion1MembershipReport(in);
  }
}

void IGMPv3MemberSession::pushDown(Internal in, Packet& packet) {
  Session* lower = getLowerLayerSession();
  if (!lower) throw std::logic_error("IGMPv3MemberSession without its IPv4 session");
  lower->push(in, packet);
}

void IGMPv3MemberSession::transmitVersion1MembershipReport(Internal in) {
  // Membership is checked again at send time, since it may have changed after the timer was armed.
  if (!isMember()) return;
  Packet packet;
  MakeIGMPv1MembershipReport(packet, mGroupAddress);
  pushDown(in, packet);
  ++txPackets;
  ++txIGMPv1Reports;
  IGMPProtocol& protocol = getProtocol();
  ++protocol.txPackets;
  ++protocol.txReports;
  ++protocol.txIGMPv1Reports;
}

void IGMPv3MemberSession::transmitVersion2MembershipReport(Internal in) {
  if (!isMember()) return;
  Packet packet;
  MakeIGMPv2MembershipReport(packet, mGroupAddress);
  pushDown(in, packet);
  ++txPackets;
  ++txIGMPv2Reports;
  IGMPProtocol& protocol = getProtocol();
  ++protocol.txPackets;
  ++protocol.txReports;
  ++protocol.txIGMPv2Reports;
}

void IGMPv3MemberSession::transmitVersion2LeaveGroup(Internal in) {
  if (isMember()) return;
  Packet packet;
  MakeIGMPv2LeaveGroup(packet, mGroupAddress);
  IGMPProtocol& protocol = getProtocol();
  OpenIGMPIPv4Session(in, protocol.getIPv4(), kAllRouters, 0).push_and_close(in, packet);
  ++txPackets;
  ++txIGMPv2Leaves;
  ++protocol.txPackets;
  ++protocol.txIGMPv2Leaves;
}

void IGMPv3MemberSession::transmitRecord(Internal in, IGMPv3FilterMode mode, const IGMPv3SourceList& sources) {
  Packet records;
  MakeIGMPv3CurrentStateGroupRecord(records, mGroupAddress, mode, sources);
  // A single current-state record, which the protocol wraps into a full report to the IGMPv3
  // routers' group.
  getProtocol().transmitIGMPv3MembershipReport(in, records, 1);
  ++txPackets;
  ++txIGMPv3Reports;
}

void IGMPv3MemberSession::transmitCurrentStateReport(Internal in) {
  if (!isMember()) return;
  transmitRecord(in, mFilterMode, mSourceList);
}

void IGMPv3MemberSession::transmitGroupStateReport(Internal in, const IGMPv3SourceList& queried) {
  // An empty list means the query named no sources, so it is answered with the full current state.
  if (queried.empty()) return transmitCurrentStateReport(in);
  if (!isMember()) return;
  // RFC 3376 §5.2: of the queried sources, those this state receives, as an IS_IN record; nothing
  // is sent when none is.
  const IGMPv3SourceList answer = ReceivedSources(mFilterMode == IGMPv3FilterMode::Include, mSourceList, queried);
  if (!answer.empty()) transmitRecord(in, IGMPv3FilterMode::Include, answer);
}

// ---- opening ----

IGMPv3MemberSession& OpenIGMPMemberSession(Internal in, IGMPProtocol& protocol, IGMPVersion version,
                                           const IPv4Address& group, bool reuseExisting) {
  // Reserved groups are refused before any lookup or session is opened.
  if (!IsUsableGroup(group)) throw IGMPv3InvalidGroupAddress(group);
  // An existing session is returned only when reuse is asked for and the versions match; otherwise
  // an exception is thrown and nothing changes.
  if (const std::shared_ptr<IGMPv3MemberSession>& existing = protocol.findSession(in, group)) {
    if (!reuseExisting) CALVERIN_STACK_THROW0(SessionAlreadyExists);
    if (existing->getVersion() != version) throw IGMPIncompatibleVersion(version);
    return *existing;
  }
  // The lower IPv4 session is addressed to the group itself, where the older-version reports
  // pushed down through it go.
  IPv4Session& ipv4 = OpenIGMPIPv4Session(in, protocol.getIPv4(), group, 0);
  auto session = std::make_shared<IGMPv3MemberSession>(in, protocol, ipv4, group, version);
  // The protocol stores the new session, which keeps shared_from_this usable for its timers.
  return protocol.addSession(in, group, std::move(session));
}

IGMPv3MemberSession& OpenIGMPMemberSession(External, IGMPProtocol& protocol, IGMPVersion version,
                                           const IPv4Address& group, bool reuseExisting) {
  // Checked here as well, so a bad group fails without a round trip through the scheduler.
  if (!IsUsableGroup(group)) throw IGMPv3InvalidGroupAddress(group);
  const Scheduler& scheduler = protocol.mStack.getScheduler();
  // A stopped scheduler is refused before anything is dispatched.
  if (scheduler.stopped()) throw Scheduler::Stopped();
  IGMPv3MemberSession* opened = scheduler
                                    .do_dispatch([&protocol, version, group, reuseExisting](Internal in) {
                                      return &OpenIGMPMemberSession(in, protocol, version, group, reuseExisting);
                                    })
                                    .get();
  return *opened;
}

}  // namespace Stack
}  // namespace Calverin
