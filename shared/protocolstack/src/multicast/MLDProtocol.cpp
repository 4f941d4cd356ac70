/*
 * Owns one IPv6 stack's MLD listener sessions, keyed by multicast address, and sits between the
 * IPv6 layer and them. The ICMPv6 dispatch calls the receive functions, which validate and count a
 * message. Queries go to the general-query handler and every session, or to the session of the
 * queried address, and a session that throws is closed. Sending goes the other way: sessions build
 * their records, and the protocol frames them, computes the checksum and pushes them through IPv6
 * sessions opened with hop limit 1 and a Router Alert. A change of compatibility mode cancels
 * every session's timers, and the link size bounds how many sources one report may carry.
 */
#include <Calverin/Stack/MLDProtocol.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/IPv6RouterAlertOption.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/MLDMessages.h>
#include <Calverin/Stack/MLDMulticastListenerSession.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <typeinfo>

namespace Calverin {
namespace Stack {

namespace {

const IPv6Address kAllNodes = IPv6Address::FromString("ff02::1");
const IPv6Address kAllMLDv2Routers = IPv6Address::FromString("ff02::16");
// The IPv6 fixed header plus the hop-by-hop header that carries the Router Alert, subtracted from
// the link size to get the room left for an MLD message.
constexpr std::size_t kIPv6AndHopByHopLength = 40 + 8;

}  // namespace

// Opens, or reuses, the IPv6 multicast session for a source and destination pair and prepares it
// for MLD.
IPv6Session& OpenMLDIPv6Session(Internal in, IPv6Protocol& ipv6, const IPv6Address& source,
                                const IPv6Address& destination) {
  IPv6Session& session = ipv6.openMulticastSession(in, IPv6NextHeader::ICMPv6, source, destination, 0);
  // MLD messages go with hop limit 1 and a Router Alert in a hop-by-hop header (RFC 3810 §5,
  // RFC 2711).
  session.setHopLimit(in, 1);
  // A session of the same key that MLD opened before is framed already.
  if (session.mHeaderData[6] != static_cast<std::uint8_t>(IPv6NextHeader::HopByHopOptions))
    session.setHopByHopOption(in, IPv6RouterAlertOption{});
  return session;
}

// The timers of all sessions run on a clock bound to the stack's scheduler.
MLDProtocol::MLDProtocol(Internal, IPv6Protocol& ipv6)
    : Protocol(ipv6.mStack, PopFunction([](Internal, Session&, const ReceivedData&) {
        // Messages reach this layer only through the IPv6 layer's ICMPv6 dispatch.
        CALVERIN_STACK_FATAL_CHECK(!"MLDProtocol::pop()");
      })),
      mIPv6(ipv6),
      mGeneralQueryHandler(*this),
      mClock(std::make_unique<SchedulerMembershipClock>(ipv6.mStack.getScheduler())) {}

MLDProtocol::~MLDProtocol() = default;

Protocol& MLDProtocol::getLLP() { return mIPv6; }
const Protocol& MLDProtocol::getLLP() const { return mIPv6; }

// Returns a reference to a static empty pointer when no session exists, so callers test the result
// without a copy; the unspecified address is a fatal error.
const std::shared_ptr<MLDMulticastListenerSession>& MLDProtocol::findSession(Internal,
                                                                             const IPv6Address& address) const {
  static const std::shared_ptr<MLDMulticastListenerSession> kNone;
  CALVERIN_STACK_FATAL_CHECK(address != IPv6Address());
  const auto it = mSessions.mSessions.find(address);
  return it == mSessions.mSessions.end() ? kNone : it->second;
}

MLDMulticastListenerSession& MLDProtocol::addSession(Internal in, const IPv6Address& address,
                                                     std::shared_ptr<MLDMulticastListenerSession> session) {
  CALVERIN_STACK_FATAL_CHECK(address != IPv6Address());
  MLDMulticastListenerSession& added = mSessions.addSession(in, address, std::move(session));
  // The receive side passes the group's frames on while the session is in the table.
  const MACAddress group = MulticastMAC(address);
  if (ProtocolStack::Listener* listener = mStack.mListener) listener->onJoinedLinkGroup(group);
  // Closing the session reverses the join: the link group is left and the table entry removed,
  // with done passed on to the table's close.
  added.setCloseFunction([this, address, group](Internal i, Function<void(Internal)> done) {
    if (ProtocolStack::Listener* listener = mStack.mListener) listener->onLeftLinkGroup(group);
    mSessions.close(i, address, std::move(done));
  });
  return added;
}

// Listening means a session exists and has reception state, so an Include session with no sources
// does not count.
bool MLDProtocol::isListeningTo(Internal, const IPv6Address& address) const {
  const auto it = mSessions.mSessions.find(address);
  return it != mSessions.mSessions.end() && it->second->hasReceptionState();
}

// Caches the last hit in mLastSession, so repeated messages for one address skip the map search;
// popGuarded resets this cache when it closes a session.
std::shared_ptr<MLDMulticastListenerSession> MLDProtocol::lookup(const IPv6Address& address) {
  if (mSessions.mLastSession && mSessions.mLastSession->getMulticastAddress() == address) return mSessions.mLastSession;
  const auto it = mSessions.mSessions.find(address);
  if (it == mSessions.mSessions.end()) return nullptr;
  mSessions.mLastSession = it->second;
  return it->second;
}

// Copies the table's pointers, so callers loop over sessions kept alive by the vector rather than
// over the table itself.
std::vector<std::shared_ptr<MLDMulticastListenerSession>> MLDProtocol::sessionsInOrder() const {
  std::vector<std::shared_ptr<MLDMulticastListenerSession>> sessions;
  sessions.reserve(mSessions.mSessions.size());
  for (const auto& entry : mSessions.mSessions) sessions.push_back(entry.second);
  return sessions;
}

// A mode change cancels every pending repetition and answer before the mode switches, while
// setting the same mode again keeps them.
void MLDProtocol::setHostCompatibilityMode(Internal in, MLDVersion mode) {
  if (mode == mHostCompatibilityMode) return;
  for (const auto& session : sessionsInOrder()) session->cancelAllTimers(in);
  mHostCompatibilityMode = mode;
}

// With mStack.mMDL at 1500 and two VLAN tags, this leaves 1500 - (14 + 8) - 48 = 1430 bytes; a
// result at or below zero is clamped to 0.
std::size_t MLDProtocol::getMaxMessageLength(Internal in) const {
  // A report must fit the link MTU (RFC 3810 §5.2.15).
  std::size_t link = 14;
  if (const EthernetProtocol* ethernet = mStack.findProtocol<EthernetProtocol>(in))
    link += 4u * ethernet->getVLANCount();
  const long room = static_cast<long>(mStack.mMDL) - static_cast<long>(link + kIPv6AndHopByHopLength);
  return room > 0 ? static_cast<std::size_t>(room) : 0;
}

// More than 0xffff sources never fit, and any smaller count must fit within the message room.
bool MLDProtocol::fitsOneReport(Internal in, std::size_t records, std::size_t sources) const {
  return sources <= 0xffff && MLDv2ReportLength(records, sources) <= getMaxMessageLength(in);
}

// ---- receiving ----

void MLDProtocol::receiveMulticastListenerQuery(Internal in, Session& lls, const IPv6Decoder& packet) {
  // A message that fails validation releases the receiving session if nothing else uses it, and
  // rxPackets counts only valid messages.
  const MLDv2LegacyDecoder decoder(packet);
  if (!validate(in, decoder)) {
    lls.close_if_unused(in);
    return;
  }
  ++rxPackets;
  popListenerQuery(in, lls, decoder);
}

void MLDProtocol::popListenerQuery(Internal in, Session& lls, const MLDv2LegacyDecoder& decoder) {
  ++rxQueries;
  // Length tells the versions apart: a message at least as long as the MLDv2 query header is read
  // as MLDv2, and a shorter one as MLDv1.
  if (decoder.size() >= MLDv2ListenerQueryDecoder::HeaderLength) {
    const MLDv2ListenerQueryDecoder query(decoder);
    if (!mQueryValidator.validate(in, query)) return;
    ++rxMLDv2Queries;
    return popValidQuery(in, lls, query);
  }
  const MLDInteropListenerQueryDecoder query(decoder);
  if (!mInteropQueryValidator.validate(in, query)) return;
  ++rxMLDv1Queries;
  popValidQuery(in, lls, query);
}

template <typename Query>
void MLDProtocol::popValidQuery(Internal in, Session& lls, const Query& query) {
  // A General Query goes to the general handler and then to every session in table order, while an
  // address-specific query goes only to that address's session.
  if (query.isGeneralQuery()) {
    // General queries count only when sent to ff02::1 (RFC 3810 §5.1.15).
    if (query.getDestination() != kAllNodes) return;
    mGeneralQueryHandler.pop(in, lls, query);
    for (const auto& session : sessionsInOrder()) session->do_pop(in, lls, query);
    return;
  }
  const auto session = lookup(query.getMulticastAddress());
  // When no session holds the address, the receiving session is released if it is unused.
  if (!session) return lls.close_if_unused(in);
  popGuarded(in, lls, *session, query);
}

void MLDProtocol::receiveMulticastListenerReport(Internal in, Session& lls, const IPv6Decoder& packet) {
  const MLDv2InteropDecoder report{MLDv2LegacyDecoder(packet)};
  if (!mInteropValidator.validate(in, report)) {
    lls.close_if_unused(in);
    return;
  }
  ++rxPackets;
  ++rxReports;
  ++rxMLDv1Reports;
  // Only a report sent to the address it reports stands for that address's listeners.
  if (report.getDestination() != report.getMulticastAddress()) return;
  const auto session = lookup(report.getMulticastAddress());
  if (!session) return lls.close_if_unused(in);
  popGuarded(in, lls, *session, report);
}

// MLDv1 Done messages from other hosts are only counted.
void MLDProtocol::receiveMulticastListenerDone(Internal, Session&, const IPv6Decoder&) {
  ++rxPackets;
  ++rxMLDv1Done;
}

void MLDProtocol::receiveVersion2MulticastListenerReport(Internal, Session&, const IPv6Decoder&) {
  // Other hosts' MLDv2 reports do not concern this host's listening (RFC 3810 section 6).
  ++rxPackets;
  ++rxReports;
  ++rxMLDv2Reports;
}

template <typename Decoder>
void MLDProtocol::popGuarded(Internal in, Session& lls, MLDMulticastListenerSession& session, const Decoder& decoder) {
  // A session that throws while handling a message is closed and the lookup cache is dropped, so
  // the cache cannot return the closed session; the exception does not reach the IPv6 layer.
  try {
    session.do_pop(in, lls, decoder);
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "Calverin::Stack::MLDMulticastListenerSession::pop throws an exception: " << e.what()
                  << ". This session is bad. Closing the session.";
    session.close_if_unused(in);
    mSessions.mLastSession.reset();
  }
}

// ---- sending ----

void MLDProtocol::transmitMLDv2MulticastListenerReport(Internal in, Packet& records,
                                                       std::uint16_t numberOfMulticastAddressRecords) {
  // Wraps the records in the report header with their count, then sends the report.
  MakeMLDv2CurrentStateReport(records, numberOfMulticastAddressRecords);
  transmitMLDv2MulticastListenerReport(in, records);
}

void MLDProtocol::transmitMLDv2MulticastListenerReport(Internal in, Packet& report) {
  // MLDv2 reports go from the link-local address to ff02::16 (RFC 3810 §5.2.14).
  IPv6Session& session = OpenMLDIPv6Session(in, mIPv6, mIPv6.getLinkLocalAddress(), kAllMLDv2Routers);
  // A one-shot IPv6 session is opened for each report and closed with the push.
  do_push_and_close(in, session, report);
  ++txPackets;
  ++txReports;
  ++txMLDv2Reports;
}

void MLDProtocol::do_push(Internal in, Session& lls, Packet& packet) {
  // Only pushes through an IPv6Session are accepted, and the checksum uses that session's source
  // and destination.
  CALVERIN_STACK_FATAL_CHECK(lls.getTypeInfo() && *lls.getTypeInfo() == typeid(IPv6Session));
  const auto& ipv6 = static_cast<IPv6Session&>(lls);
  GenerateIPv6HigherLayerChecksum(packet, ipv6.getSource(), ipv6.getDestination());
  lls.push(in, packet);
}

void MLDProtocol::do_push_and_close(Internal in, IPv6Session& session, Packet& packet) {
  GenerateIPv6HigherLayerChecksum(packet, session.getSource(), session.getDestination());
  session.push_and_close(in, packet);
}

}  // namespace Stack
}  // namespace Calverin
