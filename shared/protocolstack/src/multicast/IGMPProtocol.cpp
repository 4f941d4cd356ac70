#include <Calverin/Stack/IGMPProtocol.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/IGMPv3MemberSession.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv4Session.h>
#include <Calverin/Stack/MembershipRandom.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <algorithm>
#include <cstdlib>

namespace Calverin {
namespace Stack {

namespace {

const IPv4Address kAllSystems(224, 0, 0, 1);
const IPv4Address kAllIGMPv3Routers(224, 0, 0, 22);
constexpr std::uint8_t kIGMPv3ReportTypeOfService = 0xC0;
// Where a maximum response time of zero must give a time.
constexpr Deciseconds kDefaultMaxResponseTime{100};
constexpr Deciseconds kDefaultQueryInterval{1250};

Deciseconds OrDefault(Deciseconds time) { return time.count() == 0 ? kDefaultMaxResponseTime : time; }

const IPv4Session& AsIPv4Session(const Session& lls) {
  CALVERIN_STACK_FATAL_CHECK(lls.getTypeInfo() && *lls.getTypeInfo() == typeid(IPv4Session));
  return static_cast<const IPv4Session&>(lls);
}

// The destination of what the IPv4 session delivered: its local address.
IPv4Address DestinationOf(const Session& lls) { return AsIPv4Session(lls).getLocalAddress(); }

// RFC 3376 Older Version Querier Present Timeout.
std::chrono::steady_clock::duration OlderVersionTimeout(const IGMPQueryCache& cache) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(cache.robustnessVariable * cache.queryInterval +
                                                               cache.maxRespTime);
}

}  // namespace

// ---- query session ----

bool IGMPv3QuerySession::isOlderVersionQuerierPresent(IGMPVersion version) const {
  return (version == IGMPVersion::IGMPv1 ? mIGMPv1Timer : mIGMPv2Timer).hasPendingEvent();
}

MembershipClock::TimePoint IGMPv3QuerySession::getOlderVersionQuerierPresentTimeout(IGMPVersion version) const {
  return (version == IGMPVersion::IGMPv1 ? mIGMPv1Timer : mIGMPv2Timer).getDueTime();
}

void IGMPv3QuerySession::syncQueryCache(const IGMPv3QueryDecoder& query) {
  // A QRV or QQIC of 0 means the defaults, 2 and 125 s (RFC 3376 §4.1.6-4.1.7); a maximum
  // response time of 0 becomes 10 s.
  mQueryCache.robustnessVariable = query.getQRV() == 0 ? 2 : query.getQRV();
  const unsigned qqic = query.getQQIC().decode();
  mQueryCache.queryInterval = qqic == 0 ? kDefaultQueryInterval : Deciseconds(qqic * 10);
  mQueryCache.maxRespTime = OrDefault(Deciseconds(query.getMaxRespCode().decode()));
}

void IGMPv3QuerySession::syncQueryCache(const IPv4Address& source, const IGMPInteropQueryDecoder& query) {
  // Older queries carry no robustness or interval: the default robustness, and the interval
  // measured between two queries of the same querier (at least a second apart), stand in for
  // them in the Older Version Querier Present Timeout.
  mQueryCache.robustnessVariable = 2;
  mQueryCache.maxRespTime = OrDefault(query.getMaxResponseTime());
  if (mHasLastQuery && source == mLastQuerier) {
    const auto interval = std::chrono::duration_cast<Deciseconds>(query.getReceiveTime() - mLastQueryTime);
    mQueryCache.queryInterval = std::abs(interval.count()) >= 10 ? interval : kDefaultQueryInterval;
  } else {
    mLastQuerier = source;
    mHasLastQuery = true;
    mQueryCache.queryInterval = kDefaultQueryInterval;
  }
  mLastQueryTime = query.getReceiveTime();
}

void IGMPv3QuerySession::pop(Internal in, Session& lls, const IGMPv3QueryDecoder& query) {
  AsIPv4Session(lls);
  ++mGeneralQueries;
  syncQueryCache(query);
  ++mIGMPv3GeneralQueries;
  // An IGMPv3 general query ends the older-version timers and returns to IGMPv3 at once; RFC
  // 3376 §7.2.1 leaves them running and stays in the older mode until they expire.
  mIGMPv1Timer.cancel();
  mIGMPv2Timer.cancel();
  mProtocol.setHostCompatibilityMode(in, IGMPVersion::IGMPv3);
}

void IGMPv3QuerySession::pop(Internal in, Session& lls, const IGMPInteropQueryDecoder& query) {
  ++mGeneralQueries;
  syncQueryCache(AsIPv4Session(lls).getRemoteAddress(), query);
  if (query.isVersion1MembershipQuery()) {
    ++mIGMPv1Queries;
    setOlderVersionTimer(in, mIGMPv1Timer, IGMPVersion::IGMPv1);
    mProtocol.setHostCompatibilityMode(in, IGMPVersion::IGMPv1);
    return;
  }
  ++mIGMPv2GeneralQueries;
  setOlderVersionTimer(in, mIGMPv2Timer, IGMPVersion::IGMPv2);
  if (!mIGMPv1Timer.hasPendingEvent()) mProtocol.setHostCompatibilityMode(in, IGMPVersion::IGMPv2);
}

void IGMPv3QuerySession::setOlderVersionTimer(Internal in, MembershipTimer& timer, IGMPVersion version) {
  MembershipClock& clock = mProtocol.getClock();
  timer.setTimer(in, clock, clock.now() + OlderVersionTimeout(mQueryCache), mProtocol.getGuard(),
                 [this, version](Internal i) { olderVersionQuerierPresentTimeout(i, version); });
}

void IGMPv3QuerySession::olderVersionQuerierPresentTimeout(Internal in, IGMPVersion version) {
  if (version == IGMPVersion::IGMPv1) {
    mProtocol.setHostCompatibilityMode(in, mIGMPv2Timer.hasPendingEvent() ? IGMPVersion::IGMPv2 : IGMPVersion::IGMPv3);
  } else if (!mIGMPv1Timer.hasPendingEvent()) {
    mProtocol.setHostCompatibilityMode(in, IGMPVersion::IGMPv3);
  }
}

// ---- protocol ----

IGMPProtocol::IGMPProtocol(Internal in, IPv4Protocol& ipv4)
    : BasicProtocol(ipv4),
      mIPv4(ipv4),
      mQuerySession(*this),
      mClock(std::make_unique<SchedulerMembershipClock>(ipv4.mStack.getScheduler())) {
  ipv4.registerProtocol(in, IPProtNum::IGMP, *this);
}

IGMPProtocol::~IGMPProtocol() = default;

const std::shared_ptr<IGMPv3MemberSession>& IGMPProtocol::findSession(Internal, const IPv4Address& group) const {
  static const std::shared_ptr<IGMPv3MemberSession> kNone;
  CALVERIN_STACK_FATAL_CHECK(group != IPv4Address());
  const auto it = mSessions.mSessions.find(group);
  return it == mSessions.mSessions.end() ? kNone : it->second;
}

IGMPv3MemberSession& IGMPProtocol::addSession(Internal in, const IPv4Address& group,
                                              std::shared_ptr<IGMPv3MemberSession> session) {
  CALVERIN_STACK_FATAL_CHECK(group != IPv4Address());
  return mSessions.addSession(in, group, std::move(session));
}

std::shared_ptr<IGMPv3MemberSession> IGMPProtocol::lookup(const IPv4Address& group) {
  if (mSessions.mLastSession && mSessions.mLastSession->getGroupAddress() == group) return mSessions.mLastSession;
  const auto it = mSessions.mSessions.find(group);
  if (it == mSessions.mSessions.end()) return nullptr;
  mSessions.mLastSession = it->second;
  return it->second;
}

std::vector<std::shared_ptr<IGMPv3MemberSession>> IGMPProtocol::sessionsInOrder() const {
  std::vector<std::shared_ptr<IGMPv3MemberSession>> sessions;
  sessions.reserve(mSessions.mSessions.size());
  for (const auto& entry : mSessions.mSessions) sessions.push_back(entry.second);
  return sessions;
}

void IGMPProtocol::setHostCompatibilityMode(Internal in, IGMPVersion mode) {
  if (mode == mHostCompatibilityMode) return;
  // RFC 3376 §7.2.1: a change of compatibility mode cancels every pending response and
  // retransmission timer.
  mInterfaceResponse.cancel();
  for (const auto& session : sessionsInOrder()) session->cancelAllTimers(in);
  mHostCompatibilityMode = mode;
}

long IGMPProtocol::selectTransmitDelay(Internal, Deciseconds maxResponseTime) const {
  // A random delay up to the maximum response time (RFC 3376 §5.2), though never below 20 ms.
  return DrawAnswerDelay(20, static_cast<long>(maxResponseTime.count()) * 100);
}

// General queries count only when sent to 224.0.0.1 (RFC 3376 §4.1.12); an older version's
// report only when sent to the group it reports, as IGMPv1 and IGMPv2 send them.
bool IGMPProtocol::validateGeneralQuery(const Session& lls) const { return DestinationOf(lls) == kAllSystems; }

bool IGMPProtocol::validateOlderVersionReport(const Session& lls, const IGMPv3InteropDecoder& report) const {
  return DestinationOf(lls) == report.getGroupAddress();
}

void IGMPProtocol::do_pop(Internal in, Session& lls, const IGMPv3LegacyDecoder& decoder) {
  ++rxPackets;
  switch (decoder.getRawType()) {
    case 0x11:
      ++rxQueries;
      return popQuery(in, lls, decoder);
    case 0x12:
      ++rxReports;
      ++rxIGMPv1Reports;
      return popInteropReport(in, lls, decoder);
    case 0x16:
      ++rxReports;
      ++rxIGMPv2Reports;
      return popInteropReport(in, lls, decoder);
    case 0x17:
      ++rxIGMPv2Leaves;
      return;
    case 0x22:
      ++rxReports;
      ++rxIGMPv3Reports;
      return;
    default:
      return;  // the common checks admit no other type
  }
}

void IGMPProtocol::popQuery(Internal in, Session& lls, const IGMPv3LegacyDecoder& decoder) {
  if (decoder.size() >= IGMPv3QueryDecoder::HeaderLength) {
    const IGMPv3QueryDecoder query(decoder.data(), decoder.size(), decoder.getReceiveTime());
    if (!mQueryValidator.validate(in, query)) return;
    ++rxIGMPv3Queries;
    return popVersion3Query(in, lls, query);
  }
  const IGMPInteropQueryDecoder query(decoder.data(), decoder.size(), decoder.getReceiveTime());
  if (!mInteropQueryValidator.validate(in, query)) return;
  // RFC 3376 §7.1: an 8-byte query with maximum response time 0 is IGMPv1's, with any other
  // IGMPv2's; 12 bytes or more make an IGMPv3 query (popQuery).
  if (query.isVersion1MembershipQuery()) {
    ++rxIGMPv1Queries;
  } else {
    ++rxIGMPv2Queries;
  }
  popInteropQuery(in, lls, query);
}

void IGMPProtocol::popVersion3Query(Internal in, Session& lls, const IGMPv3QueryDecoder& query) {
  if (query.isGeneralQuery()) {
    if (!validateGeneralQuery(lls)) return;
    mQuerySession.pop(in, lls, query);
  }
  const Deciseconds maxResponseTime = OrDefault(Deciseconds(query.getMaxRespCode().decode()));
  const MembershipClock::TimePoint due =
      mClock->now() + std::chrono::milliseconds(selectTransmitDelay(in, maxResponseTime));
  // A pending answer for all groups that goes earlier covers this query too.
  if (mInterfaceResponse.hasPendingEvent() && mInterfaceResponse.getDueTime() < due) return;
  // RFC 3376 §5.2: a general query arms the interface timer for a report of every group;
  // a group-specific query the group's own timer.
  if (query.isGeneralQuery()) {
    mInterfaceResponse.setTimer(in, *mClock, due, mGuard, [this](Internal i) { transmitCurrentStateReport(i); });
    return;
  }
  const auto session = lookup(query.getGroupAddress());
  if (!session) {
    lls.close_if_unused(in);
    return;
  }
  popGuarded(in, lls, *session, query);
}

void IGMPProtocol::popInteropQuery(Internal in, Session& lls, const IGMPInteropQueryDecoder& query) {
  if (query.isVersion1MembershipQuery() || query.isGeneralQuery()) {
    if (!validateGeneralQuery(lls)) return;
    mQuerySession.pop(in, lls, query);
  }
  // Every session sees every IGMPv1/v2 query and answers it if it is a member.
  for (const auto& session : sessionsInOrder()) session->do_pop(in, lls, query);
}

void IGMPProtocol::popInteropReport(Internal in, Session& lls, const IGMPv3LegacyDecoder& decoder) {
  const IGMPv3InteropDecoder report(decoder.data(), decoder.size(), decoder.getReceiveTime());
  if (!mInteropValidator.validate(in, report)) return;
  if (!validateOlderVersionReport(lls, report)) return;
  const auto session = lookup(report.getGroupAddress());
  if (!session) {
    lls.close_if_unused(in);
    return;
  }
  popGuarded(in, lls, *session, report);
}

template <typename Decoder>
void IGMPProtocol::popGuarded(Internal in, Session& lls, IGMPv3MemberSession& session, const Decoder& decoder) {
  try {
    session.do_pop(in, lls, decoder);
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "Calverin::Stack::IGMPv3MemberSession::pop throws an exception: " << e.what()
                  << ". This session is bad. Closing the session.";
    session.close_if_unused(in);
  }
}

void IGMPProtocol::transmitIGMPv3MembershipReport(Internal in, Packet& records, std::uint16_t numberOfRecords) {
  MakeIGMPv3CurrentStateReport(records, numberOfRecords);
  transmitIGMPv3MembershipReport(in, records);
}

void IGMPProtocol::transmitIGMPv3MembershipReport(Internal in, Packet& report) {
  // IGMPv3 reports go to 224.0.0.22 (RFC 3376 §4.2.14) with TOS 0xC0, internetwork control
  // (RFC 3376 §4).
  OpenIGMPIPv4Session(in, mIPv4, kAllIGMPv3Routers, kIGMPv3ReportTypeOfService).push_and_close(in, report);
  ++txPackets;
  ++txReports;
  ++txIGMPv3Reports;
}

void IGMPProtocol::transmitCurrentStateReport(Internal in) {
  std::vector<IPv4Address> groups;
  for (const auto& entry : mSessions.mSessions) groups.push_back(entry.first);
  for (const IPv4Address& group : groups) {
    const auto it = mSessions.mSessions.find(group);
    if (it == mSessions.mSessions.end()) continue;
    const std::shared_ptr<IGMPv3MemberSession> session = it->second;
    switch (session->getVersion()) {
      case IGMPVersion::IGMPv3:
        session->transmitCurrentStateReport(in);
        break;
      case IGMPVersion::IGMPv2:
        session->transmitVersion2MembershipReport(in);
        break;
      case IGMPVersion::IGMPv1:
        session->transmitVersion1MembershipReport(in);
        break;
    }
  }
}

IPv4Session& OpenIGMPIPv4Session(Internal in, IPv4Protocol& ipv4, const IPv4Address& destination, std::uint8_t tos) {
  IPv4SessionConfig config = IPv4SessionConfig::Make(IPProtNum::IGMP, ipv4.getAddress(in), destination, tos);
  // Every IGMP message goes with TTL 1 and the Router Alert option (RFC 3376 §4, RFC 2236 §2,
  // RFC 2113).
  config.mHeader.timeToLive = 1;
  const std::uint8_t routerAlert[] = {0x94, 0x04, 0x00, 0x00};
  std::copy(std::begin(routerAlert), std::end(routerAlert), config.mOptions.data.begin());
  config.mOptions.length = sizeof routerAlert;
  return ipv4.openSessionWithMAC(in, config, MulticastMAC(destination));
}

}  // namespace Stack
}  // namespace Calverin
