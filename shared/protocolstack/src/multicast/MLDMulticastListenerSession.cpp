/*
 * Keeps one host's listening state for one IPv6 multicast address and announces its changes with
 * MLD messages, either as MLDv1 Report and Done messages or as MLDv2 records. Calls from outside
 * the scheduler are dispatched onto it and run the Internal variants. Those compute the next
 * filter mode and source list, send the first report at once, and arm a one-second timer for the
 * remaining repetitions held in mStateChange. Received queries arm answer timers, either for this
 * address or for the whole interface, and MLDv1 reports from other listeners cancel the pending
 * repetitions. The version in force is the lower of the session's own version and the protocol's
 * compatibility mode, and every timer callback sends only while the session is open.
 */
#include <Calverin/Stack/MLDMulticastListenerSession.h>

#include "multicast/MembershipSourceSets.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/MembershipRandom.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/SessionAlreadyExists.h>

#include <algorithm>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

using std::chrono::milliseconds;

// Link-scoped addresses that IsUsableAddress refuses as a session's group.
const IPv6Address kAllNodes = IPv6Address::FromString("ff02::1");
const IPv6Address kAllRouters = IPv6Address::FromString("ff02::2");
const IPv6Address kAllMLDv2Routers = IPv6Address::FromString("ff02::16");
// Used whenever a query gives a zero delay, which would otherwise leave no room for a random
// answer delay.
constexpr milliseconds kDefaultMaximumResponseDelay{10000};

// Zero means the query gave no usable delay: a decoded value of 0 becomes 10000 ms, while 500
// stays 500 ms.
milliseconds OrDefault(milliseconds delay) { return delay.count() == 0 ? kDefaultMaximumResponseDelay : delay; }

// A group can be opened only for a multicast address other than the three addresses MLD itself
// sends to.
bool IsUsableAddress(const IPv6Address& address) {
  return IsMulticast(address) && address != kAllNodes && address != kAllRouters && address != kAllMLDv2Routers;
}

}  // namespace

// A new session starts in Include mode with no sources, which is no reception state; mVersion
// fixes which public operations it accepts.
MLDMulticastListenerSession::MLDMulticastListenerSession(Internal in, MLDProtocol& protocol, IPv6Session& lower,
                                                         const IPv6Address& address, MLDVersion version)
    : BasicSession(in, protocol, lower, MLDMulticastListenerSessionConfig{address, MLDv2FilterMode::Include, {}}, 8),
      mVersion(version) {}

MLDMulticastListenerSession::~MLDMulticastListenerSession() = default;

// Takes the older of the two versions, so a session made for MLDv2 speaks MLDv1 while the protocol
// is in MLDv1 compatibility; this relies on MLDv1 comparing below MLDv2.
MLDVersion MLDMulticastListenerSession::getHostCompatibilityMode(Internal in) const {
  return std::min(mVersion, getProtocol().getHostCompatibilityMode(in));
}

// Handed to every timer as the lifetime token of its callback.
std::weak_ptr<const void> MLDMulticastListenerSession::guard() { return shared_from_this(); }

// A closed session says nothing more, though the counters' readers may keep it.
bool MLDMulticastListenerSession::isOpen() const { return getStatus() != Status::Closed; }

// A state change is pending while mStateChange still has repetitions left to send.
bool MLDMulticastListenerSession::hasPendingStateChange(Internal) const { return mStateChange.isRepeating(); }

// Throws MLDv2ReportTooLarge when the given numbers of records and sources would not fit one
// report at the current link size.
void MLDMulticastListenerSession::checkReportLength(Internal in, std::size_t records, std::size_t sources) const {
  if (!getProtocol().fitsOneReport(in, records, sources)) CALVERIN_STACK_THROW(MLDv2ReportTooLarge, sources);
}

// ---- operations ----

std::future<void> MLDMulticastListenerSession::StartListening(Internal in) {
  // StartListening and StopListening are the MLDv1 interface; an MLDv2 session must use
  // IPv6MulticastListen instead.
  if (mVersion != MLDVersion::MLDv1) throw MLDIncompatibleVersion(mVersion);
  // setListeningState returns true only when repetitions were armed, and that result goes to
  // mStateChange.started to make the returned future.
  return mStateChange.started(setListeningState(in, getProtocol().getRobustnessVariable()));
}

std::future<void> MLDMulticastListenerSession::StopListening(Internal in) {
  if (mVersion != MLDVersion::MLDv1) throw MLDIncompatibleVersion(mVersion);
  // A stop ends the repetitions of a start: the Done follows at once.
  cancelStateChange(in);
  return mStateChange.started(setNotListeningState(in));
}

std::future<void> MLDMulticastListenerSession::IPv6MulticastListen(Internal in, MLDv2FilterMode mode,
                                                                   const MLDv2SourceList& sources) {
  if (mVersion != MLDVersion::MLDv2) throw MLDIncompatibleVersion(mVersion);
  if (hasPendingStateChange(in)) {
    // The state being announced is granted; another one would be lost under the repetitions.
    if (mode == mStateChange.filterMode && sources == mStateChange.sourceList) return MakeReadyFuture();
    throw MLDv2PendingStateChange("IPv6MulticastListen with pending state change");
  }
  // Only the two filter modes are accepted, and any other value is refused before the state
  // changes.
  if (mode != MLDv2FilterMode::Include && mode != MLDv2FilterMode::Exclude)
    throw MLDv2InvalidConversion("MLDv2 Filter Mode Change Record Type");
  return mStateChange.started(setNextState(in, mode, sources, getProtocol().getRobustnessVariable()));
}

// Each External entry point runs its Internal twin on the scheduler and blocks on get() until it
// has run.
std::future<void> MLDMulticastListenerSession::StartListening(External) {
  return dispatch([this](Internal in) { return StartListening(in); }).get();
}

std::future<void> MLDMulticastListenerSession::StopListening(External) {
  return dispatch([this](Internal in) { return StopListening(in); }).get();
}

std::future<void> MLDMulticastListenerSession::IPv6MulticastListen(External, MLDv2FilterMode mode,
                                                                   const MLDv2SourceList& sources) {
  return dispatch([this, mode, sources](Internal in) { return IPv6MulticastListen(in, mode, sources); }).get();
}

// ---- state change ----

bool MLDMulticastListenerSession::setListeningState(Internal in, std::uint8_t robustness) {
  // A start while a change is still repeating, or while already in Exclude mode, does nothing and
  // returns false.
  if (hasPendingStateChange(in)) return false;
  if (mFilterMode == MLDv2FilterMode::Exclude) return false;
  // In MLDv1 terms, listening is Exclude with an empty list, that is, receiving from every source.
  mStateChange.filterMode = MLDv2FilterMode::Exclude;
  mStateChange.sourceList.clear();
  return setInteropListenerState(in, robustness);
}

bool MLDMulticastListenerSession::setNotListeningState(Internal in) {
  // Stopping is Include with an empty list, and a session already in that state sends no Done.
  if (mFilterMode == MLDv2FilterMode::Include) return false;
  mStateChange.filterMode = MLDv2FilterMode::Include;
  mStateChange.sourceList.clear();
  return setInteropNonListenerState(in);
}

bool MLDMulticastListenerSession::setNextState(Internal in, MLDv2FilterMode mode, const MLDv2SourceList& sources,
                                               std::uint8_t robustness) {
  // Every state must fit the one record of a current-state report.
  checkReportLength(in, 1, sources.size());
  // Below MLDv2, only a change between listening and not listening can be told, so
  // setNextInteropState handles it.
  if (getHostCompatibilityMode(in) != MLDVersion::MLDv2) return setNextInteropState(in, mode, sources, robustness);
  // Asking for the current state clears any leftover state change, sends nothing and returns
  // false.
  if (mode == mFilterMode && sources == mSourceList) {
    mStateChange.clear();
    return false;
  }
  Packet records;
  std::uint16_t count = 0;
  // With the same mode, only the source differences are reported, as up to two records. Include
  // {A,B} to Include {B,C} gives allow {C} and block {A}; in Exclude mode the two roles swap.
  if (mode == mFilterMode) {
    const bool include = mode == MLDv2FilterMode::Include;
    const auto [allow, block] = SourceListChange(include, mSourceList, sources);
    // The difference records are checked as well, since together they can hold more sources than
    // the target list, for example when a long list is replaced.
    checkReportLength(in, (allow.empty() ? 0 : 1) + (block.empty() ? 0 : 1), allow.size() + block.size());
    count = AddMLDv2SourceListChangeRecords(records, getMulticastAddress(), allow, block);
  } else {
    // A mode change is one record carrying the whole new source list.
    AddMLDv2FilterModeChangeRecord(records, getMulticastAddress(), mode, sources);
    count = 1;
  }
  // The packet is kept for the repetitions, and transmitStateChangeReport sends a clone of it each
  // time.
  mStateChange.packet = std::move(records);
  mStateChange.numberOfRecords = count;
  mStateChange.filterMode = mode;
  mStateChange.sourceList = sources;
  // The new state takes effect before the first report goes out, so queries that arrive during the
  // repetitions are answered from it.
  mFilterMode = mode;
  mSourceList = sources;
  // The first report goes at once, and prepareRetransmission decides whether more follow.
  transmitStateChangeReport(in);
  return prepareRetransmission(in, robustness);
}

bool MLDMulticastListenerSession::setNextInteropState(Internal in, MLDv2FilterMode mode,
                                                      const MLDv2SourceList& sources, std::uint8_t robustness) {
  mStateChange.filterMode = mode;
  mStateChange.sourceList = sources;
  // Reception state means Exclude mode or a non-empty Include list. Include {} to Include {A}
  // starts listening and sends a Report, while Include {A} to Exclude {} stays listening, so only
  // the stored state changes and nothing is sent.
  const bool wasListening = hasReceptionState();
  const bool willListen = HasReceptionState(mode, sources);
  if (!wasListening && willListen) return setInteropListenerState(in, robustness);
  if (wasListening && !willListen) return setInteropNonListenerState(in);
  mFilterMode = mode;
  mSourceList = sources;
  mStateChange.clear();
  return false;
}

bool MLDMulticastListenerSession::setInteropListenerState(Internal in, std::uint8_t robustness) {
  // Reached only in MLDv1 compatibility. The state is copied from mStateChange, which the caller
  // filled in, before the Report is sent, because transmitVersion1MulticastListenerReport sends
  // only with reception state.
  CALVERIN_STACK_FATAL_CHECK(getHostCompatibilityMode(in) == MLDVersion::MLDv1);
  mStateChange.numberOfRecords = 0;
  mFilterMode = mStateChange.filterMode;
  mSourceList = mStateChange.sourceList;
  transmitVersion1MulticastListenerReport(in);
  return prepareRetransmission(in, robustness);
}

// The state is updated first because transmitVersion1MulticastListenerDone sends only when no
// reception state is left; a Done is sent once, so the change is cleared rather than repeated.
bool MLDMulticastListenerSession::setInteropNonListenerState(Internal in) {
  CALVERIN_STACK_FATAL_CHECK(getHostCompatibilityMode(in) == MLDVersion::MLDv1);
  mStateChange.numberOfRecords = 0;
  mFilterMode = mStateChange.filterMode;
  mSourceList = mStateChange.sourceList;
  transmitVersion1MulticastListenerDone(in);
  mStateChange.clear();
  return false;
}

// Returns true only when mStateChange has repetitions left for the given robustness, and then arms
// the timer for the next one.
bool MLDMulticastListenerSession::prepareRetransmission(Internal in, std::uint8_t robustness) {
  if (!mStateChange.prepareRepetitions(robustness)) return false;
  setRetransmissionTimer(in);
  return true;
}

void MLDMulticastListenerSession::setRetransmissionTimer(Internal in) {
  // Unsolicited Report Interval 1 s (RFC 3810 §9.11), in MLDv1 mode as well, where RFC 2710 §7.10
  // has 10 s.
  mStateChange.arm(in, getProtocol().getClock(), 1000, guard(), [this](Internal i) {
    // A closed session skips the callback; otherwise each firing sends one report and re-arms
    // while repetitions remain.
    if (isOpen()) delayedExecute(i);
  });
}

// Sends one repetition, then mStateChange.repeated decides whether another is due and the timer is
// armed again.
void MLDMulticastListenerSession::delayedExecute(Internal in) {
  transmitReport(in);
  if (mStateChange.repeated()) setRetransmissionTimer(in);
}

// Repetitions follow the mode in force when they fire, so a session in MLDv1 compatibility resends
// an MLDv1 Report instead of the stored MLDv2 packet.
void MLDMulticastListenerSession::transmitReport(Internal in) {
  if (getHostCompatibilityMode(in) == MLDVersion::MLDv1) return transmitVersion1MulticastListenerReport(in);
  transmitStateChangeReport(in);
}

// The stored packet is cloned because the protocol adds the report header to the packet it is
// given and sends it, and the same records are needed for the next repetition.
void MLDMulticastListenerSession::transmitStateChangeReport(Internal in) {
  CALVERIN_STACK_FATAL_CHECK(!mStateChange.packet.empty());
  Packet copy = mStateChange.packet.clone();
  getProtocol().transmitMLDv2MulticastListenerReport(in, copy, mStateChange.numberOfRecords);
  ++txPackets;
  ++txMLDv2Reports;
}

void MLDMulticastListenerSession::cancelStateChange(Internal) { mStateChange.cancel(); }

// Used when the compatibility mode changes: pending repetitions and both query answers are
// dropped.
void MLDMulticastListenerSession::cancelAllTimers(Internal in) {
  cancelStateChange(in);
  mMulticastAddressStateResponse.timer.cancel();
  mInterfaceStateResponse.cancel();
}

// ---- received messages ----

void MLDMulticastListenerSession::do_pop(Internal in, Session&, const MLDv2InteropDecoder& report) {
  // Only MLDv1 Reports from other listeners that MLDProtocol routed to this address reach here.
  CALVERIN_STACK_FATAL_CHECK(report.getRawType() == 131);
  ++rxPackets;
  ++rxMLDv1Reports;
  // The other listener's report stands for this host's remaining repetitions (RFC 2710
  // section 4); the answers to queries still go.
  cancelStateChange(in);
}

// Draws the answer delay uniformly at random. A 10000 ms limit gives 20..10000, a 15 ms limit
// gives 0..15, and a negative limit is treated as 0 and gives 0.
long MLDMulticastListenerSession::selectTransmitDelay(Internal, milliseconds max) const {
  const long upper = std::max<long>(0, static_cast<long>(max.count()));
  return upper < 20 ? DrawAnswerDelay(0, upper) : DrawAnswerDelay(20, upper);
}

void MLDMulticastListenerSession::do_pop(Internal in, Session&, const MLDInteropListenerQueryDecoder& query) {
  CALVERIN_STACK_FATAL_CHECK(query.isMulticastListenerQuery());
  ++rxPackets;
  ++rxQueries;
  // A host not listening to the address has nothing to report, so no timer is armed, though the
  // query is still counted.
  if (!hasReceptionState()) return;
  milliseconds delay(query.getMaximumResponseDelay());
  if (delay.count() == 0) {
    FV_LOG(INFO) << "MLDv1 Querier " << query.getSource() << " returned invalid MaxRespCode, returning default value.";
    delay = kDefaultMaximumResponseDelay;
  }
  answerInteropQuery(in, delay);
}

// An answer already due before the new limit is kept; otherwise a fresh random delay replaces it.
// A pending answer due in 3 s stays for a query allowing 5 s, but a query allowing 1 s re-arms the
// timer.
void MLDMulticastListenerSession::answerInteropQuery(Internal in, milliseconds maximumResponseDelay) {
  MembershipClock& clock = getProtocol().getClock();
  const auto now = clock.now();
  MembershipTimer& timer = mMulticastAddressStateResponse.timer;
  if (timer.hasPendingEvent() && timer.getDueTime() < now + maximumResponseDelay) return;
  // MLDv1 answers report the whole address, so any source list left from an MLDv2 query is
  // dropped.
  mMulticastAddressStateResponse.recordedSourceList.clear();
  const auto due = now + milliseconds(selectTransmitDelay(in, maximumResponseDelay));
  timer.setTimer(in, clock, due, guard(), [this](Internal i) {
    if (isOpen()) answerMulticastAddressQuery(i);
  });
}

void MLDMulticastListenerSession::do_pop(Internal in, Session&, const MLDv2ListenerQueryDecoder& query) {
  // The code is decoded to milliseconds, and zero falls back to the default.
  const milliseconds delay = OrDefault(milliseconds(query.getMaximumResponseCode().decode()));
  MembershipClock& clock = getProtocol().getClock();
  const auto now = clock.now();
  const auto due = now + milliseconds(selectTransmitDelay(in, delay));
  // A pending answer for the whole interface that goes earlier covers this query too.
  if (mInterfaceStateResponse.hasPendingEvent() && mInterfaceStateResponse.getDueTime() < due) return;
  CALVERIN_STACK_FATAL_CHECK(query.isMulticastListenerQuery());
  // A General Query is answered for the whole interface by one timer, armed with the due time
  // drawn above.
  if (query.isGeneralQuery()) {
    mInterfaceStateResponse.setTimer(in, clock, due, guard(), [this](Internal i) {
      if (isOpen()) transmitInterfaceStateReport(i);
    });
    return;
  }
  ++rxPackets;
  ++rxQueries;
  if (getHostCompatibilityMode(in) == MLDVersion::MLDv1) {
    // An older querier's delay field is a plain number of milliseconds.
    return answerInteropQuery(in, OrDefault(milliseconds(query.getMaximumResponseCode().code)));
  }
  if (!hasReceptionState()) return;
  const auto answerAt = now + milliseconds(selectTransmitDelay(in, delay));
  MembershipTimer& timer = mMulticastAddressStateResponse.timer;
  MLDv2SourceList& recorded = mMulticastAddressStateResponse.recordedSourceList;
  // A new query merges with a pending answer. With none pending, the query's sources are recorded,
  // or none for an address-only query. If either query covers the whole address, the answer does
  // too; if both name sources, their union is kept, so a pending {A} plus a query for {B} answers
  // {A,B}.
  const bool pending = timer.hasPendingEvent();
  const bool sourceSpecific = query.getNumberOfSources() != 0;
  if (!pending) {
    recorded = sourceSpecific ? query.getSourceAddresses() : MLDv2SourceList();
  } else if (!sourceSpecific || recorded.empty()) {
    recorded.clear();
  } else {
    const MLDv2SourceList asked = query.getSourceAddresses();
    recorded.insert(asked.begin(), asked.end());
    // Beyond what one answer can carry the whole address is answered: more than was asked,
    // and a flood of queries cannot grow the list without bound.
    if (!getProtocol().fitsOneReport(in, 1, recorded.size())) recorded.clear();
  }
  // A pending answer due earlier keeps its time, now with the merged list; otherwise the timer is
  // re-armed at the new time.
  if (pending && timer.getDueTime() < answerAt) return;
  timer.setTimer(in, clock, answerAt, guard(), [this](Internal i) {
    if (isOpen()) answerMulticastAddressQuery(i);
  });
}

void MLDMulticastListenerSession::do_push(Internal, Packet&) {
  throw std::logic_error("MLDMulticastListenerSession::do_push: nothing sits above a listener session");
}

// ---- sending ----

void MLDMulticastListenerSession::answerMulticastAddressQuery(Internal in) {
  // In MLDv1 mode the whole address is reported; otherwise the recorded sources are, where an
  // empty list means the whole address.
  if (getHostCompatibilityMode(in) == MLDVersion::MLDv1) return transmitVersion1MulticastListenerReport(in);
  transmitMulticastAddressStateReport(in, mMulticastAddressStateResponse.recordedSourceList);
}

void MLDMulticastListenerSession::transmitInterfaceStateReport(Internal in) {
  // A change of mode cancels the pending answer, so the modes are those it was armed in.
  if (getHostCompatibilityMode(in) != mVersion) return;
  if (mVersion == MLDVersion::MLDv1) return transmitVersion1MulticastListenerReport(in);
  transmitCurrentStateReport(in);
}

// Builds one current-state record for this address and sends it as a single-record report.
void MLDMulticastListenerSession::transmitRecord(Internal in, MLDv2FilterMode mode, const MLDv2SourceList& sources) {
  Packet records;
  MakeMLDv2CurrentStateMulticastAddressRecord(records, getMulticastAddress(), mode, sources);
  getProtocol().transmitMLDv2MulticastListenerReport(in, records, 1);
  ++txPackets;
  ++txMLDv2Reports;
}

void MLDMulticastListenerSession::transmitCurrentStateReport(Internal in) {
  // A session with no reception state, that is Include with no sources, sends no current-state
  // record.
  if (!hasReceptionState()) return;
  transmitRecord(in, mFilterMode, mSourceList);
}

void MLDMulticastListenerSession::transmitMulticastAddressStateReport(Internal in, const MLDv2SourceList& sources) {
  // An empty list means the query was for the whole address.
  if (sources.empty()) return transmitCurrentStateReport(in);
  if (!hasReceptionState()) return;
  // Only the queried sources this state receives are reported, always in Include mode. Exclude {A}
  // queried for {A,B} answers Include {B}, and if nothing remains nothing is sent.
  const MLDv2SourceList answer = ReceivedSources(mFilterMode == MLDv2FilterMode::Include, mSourceList, sources);
  if (!answer.empty()) transmitRecord(in, MLDv2FilterMode::Include, answer);
}

void MLDMulticastListenerSession::transmitVersion1MulticastListenerReport(Internal in) {
  // Only a listener reports; this may run from a timer after the state has stopped listening.
  if (!hasReceptionState()) return;
  Session* lower = getLowerLayerSession();
  if (!lower) throw std::logic_error("MLDMulticastListenerSession without its IPv6 session");
  Packet packet;
  AddMLDInteropReport(packet, ICMPv6Type::MulticastListenerReport, getMulticastAddress());
  MLDProtocol& protocol = getProtocol();
  // The report goes through the session's own IPv6 session, opened from the link-local address to
  // the group.
  protocol.do_push(in, *lower, packet);
  ++txPackets;
  ++txMLDv1Reports;
  ++protocol.txPackets;
  ++protocol.txReports;
  ++protocol.txMLDv1Reports;
}

void MLDMulticastListenerSession::transmitVersion1MulticastListenerDone(Internal in) {
  // A Done is sent only once no reception state is left, so the caller must update mFilterMode and
  // mSourceList first.
  if (hasReceptionState()) return;
  Session* lower = getLowerLayerSession();
  if (!lower) throw std::logic_error("MLDMulticastListenerSession without its IPv6 session");
  Packet packet;
  AddMLDInteropReport(packet, ICMPv6Type::MulticastListenerDone, getMulticastAddress());
  MLDProtocol& protocol = getProtocol();
  const IPv6Address source = static_cast<IPv6Session&>(*lower).getSource();
  // The Done goes to the all-routers address through a one-shot IPv6 session from the same source,
  // which is closed after the push.
  protocol.do_push_and_close(in, OpenMLDIPv6Session(in, protocol.getIPv6Protocol(), source, kAllRouters), packet);
  ++txPackets;
  ++txMLDv1Done;
  ++protocol.txPackets;
  ++protocol.txMLDv1Done;
}

// ---- opening ----

MLDMulticastListenerSession& OpenMLDMulticastListenerSession(Internal in, MLDProtocol& protocol, MLDVersion version,
                                                             const IPv6Address& address, bool reuseExisting) {
  // Opening fails for an unusable address, and for an address already open unless reuseExisting is
  // set; a reused session must have the requested version.
  if (!IsUsableAddress(address)) CALVERIN_STACK_THROW(MLDv2InvalidMulticastAddress, address);
  if (const std::shared_ptr<MLDMulticastListenerSession>& existing = protocol.findSession(in, address)) {
    if (!reuseExisting) CALVERIN_STACK_THROW0(SessionAlreadyExists);
    if (existing->getVersion() != version) throw MLDIncompatibleVersion(version);
    return *existing;
  }
  // MLDv1 messages leave from the link-local address as well (RFC 2710 section 3).
  IPv6Protocol& ipv6 = protocol.getIPv6Protocol();
  IPv6Session& lower = OpenMLDIPv6Session(in, ipv6, ipv6.getLinkLocalAddress(), address);
  // addSession registers the new session in the protocol's table and returns the stored session.
  auto session = std::make_shared<MLDMulticastListenerSession>(in, protocol, lower, address, version);
  return protocol.addSession(in, address, std::move(session));
}

MLDMulticastListenerSession& OpenMLDMulticastListenerSession(External, MLDProtocol& protocol, MLDVersion version,
                                                             const IPv6Address& address, bool reuseExisting) {
  // The address is checked before dispatch, so this error reaches the caller without going through
  // the scheduler.
  if (!IsUsableAddress(address)) CALVERIN_STACK_THROW(MLDv2InvalidMulticastAddress, address);
  const Scheduler& scheduler = protocol.mStack.getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  MLDMulticastListenerSession* opened =
      scheduler
          .do_dispatch([&protocol, version, address, reuseExisting](Internal in) {
            return &OpenMLDMulticastListenerSession(in, protocol, version, address, reuseExisting);
          })
          .get();
  return *opened;
}

}  // namespace Stack
}  // namespace Calverin
