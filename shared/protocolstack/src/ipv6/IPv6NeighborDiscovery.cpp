// Next-hop choice, address resolution, the answers to neighbour solicitations, received
// neighbour advertisements, and the dispatcher of every received ICMPv6 message.
#include <Calverin/Stack/IPv6Protocol.h>

#include "ipv6/IPv6Log.h"
#include "ipv6/NeighborDiscoveryCallbacks.h"

#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/ICMPv6SubProtocolDecoder.h>
#include <Calverin/Stack/ICMPv6Type.h>
#include <Calverin/Stack/IPv6PacketBuilder.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/NeighborAdvertisementDecoder.h>
#include <Calverin/Stack/NeighborDiscoveryMessages.h>
#include <Calverin/Stack/NeighborSolicitationDecoder.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/TaskClock.h>

namespace Calverin {
namespace Stack {

constexpr int IPv6Protocol::MaxNeighborSolicitations;

namespace {

const IPv6Address kAllNodes = IPv6Address::FromString("ff02::1");
constexpr std::uint8_t kSolicitedAndOverride =
    NeighborAdvertisementDecoder::SolicitedFlag | NeighborAdvertisementDecoder::OverrideFlag;

// Only a message that no router forwarded (RFC 4861 sections 7.1.1 and 7.1.2), with code 0,
// its whole fixed part and no option of length 0 may change anything.
bool IsAcceptable(const NeighborDiscoveryMessage& message) {
  return message.getHopLimit() == 255 && message.getCode() == 0 && message.hasFixedPart() &&
         !message.hasZeroLengthOption();
}

template <typename Decoder>
Decoder View(const IPv6Decoder& packet) {
  const ReceivedBytes message = GetPayload(packet);
  return Decoder(packet.data(), message.data, message.length);
}

}  // namespace

LogLimiter& IPv6Protocol::GetReceivedMessageLog() {
  static LogLimiter limiter;
  return limiter;
}

void IPv6Protocol::getNextHop(Internal in, const IPv6Address& destination, const NextHopCallback& callback) {
  // Next-hop determination (RFC 4861 §5.2): a group or an on-link destination is its own next hop,
  // anything else goes to the selected router, once router discovery has found one.
  if (IsMulticast(destination) || isOnLink(in, destination)) return callback(in, MakeReadyFuture(IPv6Address(destination)));
  if (const auto router = selectRouter(in)) return callback(in, MakeReadyFuture(IPv6Address(*router)));
  switch (mRouterDiscoveryState) {
    case Received:
      return callback(in, MakeExceptionalFuture<IPv6Address>(std::make_exception_ptr(RouterRequired(destination))));
    case TimedOut:
      return callback(in, MakeExceptionalFuture<IPv6Address>(std::make_exception_ptr(RouterSolicitiationTimeout())));
    case Delayed:
    case Soliciting:
      break;
  }
  mRouterDiscoveryWaiters.push_back([this, destination, callback](Internal i, std::future<void> discovery) {
    std::future<IPv6Address> nextHop;
    try {
      discovery.get();
      const auto router = selectRouter(i);
      if (!router) throw RouterRequired(destination);
      nextHop = MakeReadyFuture(IPv6Address(*router));
    } catch (...) {
      nextHop = MakeExceptionalFuture<IPv6Address>(std::current_exception());
    }
    callback(i, std::move(nextHop));
  });
}

void IPv6Protocol::resolve_ndp(Internal in, const IPv6Address& destination, const ResolveCallback& callback) {
  if (IsMulticast(destination)) return callback(in, MakeReadyFuture(MulticastMAC(destination)));
  getNextHop(in, destination, [this, callback](Internal i, std::future<IPv6Address> next) {
    std::future<MACAddress> result;
    try {
      const IPv6Address nextHop = next.get();
      NeighborCacheEntry* entry = mNeighborCache.find(nextHop);
      // Only a REACHABLE entry is used. Where RFC 4861 §7.3.3 sends on a STALE entry at once and
      // confirms it afterwards (DELAY, then unicast probes), any other entry is resolved again here,
      // by multicast solicitations, before anything is sent.
      if (entry && entry->isReachable()) {
        result = MakeReadyFuture(MACAddress(entry->mRemoteMAC));
      } else {
        // Before the entry changes: a refused resolution leaves the cache as it was.
        admit_resolution(nextHop);
        if (entry) entry->setProbeState();
        else mNeighborCache.createIncomplete(nextHop);
        return sendNeighborSolicitation(i, nextHop, callback);
      }
    } catch (...) {
      result = MakeExceptionalFuture<MACAddress>(std::current_exception());
    }
    callback(i, std::move(result));
  });
}

void IPv6Protocol::resolveUncached(Internal in, const IPv6Address& destination, const ResolveCallback& callback) {
  mNeighborCache.remove(destination);
  resolve(in, destination, callback);
}

void IPv6Protocol::sendNeighborSolicitation(Internal in, const IPv6Address& target, const ResolveCallback& callback) {
  CALVERIN_STACK_FATAL_CHECK(!IsMulticast(target));
  admit_resolution(target);
  mPendingResolutions.add(target, callback);
  try {
    sendNeighborSolicitationImpl(in, target, 0, MaxNeighborSolicitations);
  } catch (...) {
    // The caller gets the failure instead: withdraw the callback, so that it is never
    // given a second result.
    mPendingResolutions.withdrawLast(target);
    throw;
  }
}

LogLimiter& IPv6Protocol::GetRefusalLog() {
  static LogLimiter limiter;
  return limiter;
}

void IPv6Protocol::admit_resolution(const IPv6Address& nextHop) {
  if (mPendingResolutions.admit(nextHop) != Pending::Admission::TableFull) return;
  if (LogLimiter::Allow(GetRefusalLog()))
    IPV6_LOG(WARNING) << "Not resolving " << nextHop << ": " << mPendingResolutions.size()
                      << " next hops are being resolved, the most at once ("
                      << mPendingResolutions.counters().mRefusedAddresses << " resolutions refused so far)";
  throw ResolutionRefused(nextHop);
}

void IPv6Protocol::sendNeighborSolicitationImpl(Internal in, const IPv6Address& target, int attempt, int maximum) {
  if (!mPendingResolutions.has(target)) {
    IPV6_LOG(INFO) << "Resolving " << target << " => was resolved. Return.";
    return;
  }
  if (attempt < maximum) {
    IPV6_LOG(INFO) << "Sending Neighbor Solicitation for " << target << " (" << attempt << "/" << maximum << ")";
    // Address resolution (RFC 4861 §7.2.2): up to MaxNeighborSolicitations (MAX_MULTICAST_SOLICIT)
    // solicitations to the target's solicited-node group, RetransTime apart, always from the
    // link-local address.
    const IPv6Address& source = getLinkLocalAddress();
    const IPv6Address group = target.getSolicitedNodeMulticast();
    Packet packet;
    MakeNeighborSolicitation(packet, source, group, target, getLocalMAC(in));
    sendICMPMulticast(in, packet, source, group);
    runAt(in, *mResolutionClock, mResolutionClock->now() + getRetransTime(in),
          [this, target, attempt, maximum](Internal i) { sendNeighborSolicitationImpl(i, target, attempt + 1, maximum); });
    return;
  }
  IPV6_LOG(WARNING) << "Neighbor Solicitation for " << target << " failed.";
  // Unresolved: the entry goes and every waiter fails (RFC 4861 §7.3.3).
  mNeighborCache.remove(target);
  // Taken out first: a callback that resolves the target again starts afresh.
  std::list<ResolveCallback> waiting = mPendingResolutions.take(target);
  CallEach(in, waiting, "resolve", [&target] {
    return MakeExceptionalFuture<MACAddress>(std::make_exception_ptr(ResolveTimeout(target)));
  });
}

NeighborCacheEntryState IPv6Protocol::getNeighborState(Internal, const IPv6Address& address) {
  NeighborCacheEntry* entry = mNeighborCache.find(address);
  return entry ? entry->getState() : Unfound;
}

void IPv6Protocol::receiveNeighborSolicitation(Internal in, Session& lower, const IPv6Decoder& decoder) {
  const auto solicitation = View<NeighborSolicitationDecoder>(decoder);
  if (!IsAcceptable(solicitation)) return;
  const IPv6Address target = solicitation.getTarget();
  const IPv6InterfaceAddress* own = mAddresses.find(target, std::chrono::steady_clock::now());
  if (!own) return;
  const bool fromUnspecified = solicitation.getSource() == IPv6Address();
  if (own->isTentative()) {
    // From :: another host is testing the same address (RFC 4862 section 5.4.3).
    if (fromUnspecified) mark_duplicate(in, target);
    else IPV6_LOG(WARNING) << "Ignoring Neighbor Solicitation on tentative IP: " << target;
    return;
  }
  // RFC 4861 §7.2.3: the source link-layer address option creates or updates the sender's entry,
  // STALE when new or changed.
  mNeighborCache.update_from_neighbor_solicitation(solicitation);
  // An answer to a duplicate-address probe must not claim to be solicited (RFC 4861 section
  // 7.2.4): a host testing our address drops one that does and never sees the conflict.
  const IPv6Address destination = fromUnspecified ? kAllNodes : solicitation.getSource();
  const std::uint8_t flags = fromUnspecified ? NeighborAdvertisementDecoder::OverrideFlag : kSolicitedAndOverride;
  IPv6Session& session =
      openSessionUsingLLS(in, lower, IPv6NextHeader::ICMPv6, getLinkLocalAddress(), destination, 0);
  Packet packet;
  MakeNeighborAdvertisement(packet, session.getSource(), destination, target, getLocalMAC(in), flags);
  push_neighbor_discovery(in, session, packet);
  session.close_if_unused(in);
}

void IPv6Protocol::receiveNeighborAdvertisement(Internal in, const IPv6Decoder& decoder) {
  const auto advertisement = View<NeighborAdvertisementDecoder>(decoder);
  if (!IsAcceptable(advertisement)) return;
  IPV6_LOG(INFO) << "Received NeighborAdvertisement.";
  const IPv6Address target = advertisement.getTarget();
  const IPv6InterfaceAddress* own = mAddresses.find(target, std::chrono::steady_clock::now());
  if (own && own->isTentative()) {
    IPV6_LOG(WARNING) << " Duplicate address detected: " << target;
    own->mState = IPv6AddressState::Invalid;
    notifyDuplicateAddressDetected(in, *own);
    return;
  }
  // Unsolicited advertisements are ignored; RFC 4861 §7.2.5 would let one with the override flag
  // replace a cached link-layer address (the entry turning STALE).
  if (!advertisement.isSolicited()) {
    IPV6_LOG(INFO) << "IPv6Protocol::popNeighborAdvertisement: solicited flag is false => ignore";
    return;
  }
  IPV6_LOG(INFO) << "NeighborAdvertisement has solicited flag set.";
  // A solicited advertisement confirms reachability (RFC 4861 §7.2.5) and its target link-layer
  // address is taken whatever the override flag says; the router flag is not read.
  const auto mac = advertisement.getLinkLayerAddress(NeighborDiscoveryMessage::TargetLinkLayerAddress);
  if (NeighborCacheEntry* entry = mNeighborCache.find(target)) {
    if (mac) entry->setReacheable(getReachableTime(in), *mac);
    else entry->setReacheable(getReachableTime(in));
  }
  if (!mac) return;  // the waiting resolutions go on soliciting
  std::list<ResolveCallback> waiting = mPendingResolutions.take(target);
  if (!waiting.empty()) mNeighborCache.resolved();
  for (auto& callback : waiting) {
    IPV6_LOG(INFO) << "IPv6Protocol::popNeighborAdvertisement: call callback";
    CallOne(in, callback, "resolve", [&mac] { return MakeReadyFuture(MACAddress(*mac)); });
  }
}

void IPv6Protocol::popICMP(Internal in, Session& lower, const IPv6Decoder& decoder) {
  // The handlers may close sessions; the one the message came on lives until the end.
  const std::shared_ptr<Session> hold = lower.shared_from_this();
  struct CloseIfUnused {
    Internal in;
    Session& session;
    ~CloseIfUnused() { session.close_if_unused(in); }
  } closeAtEnd{in, lower};

  const ICMPv6MessageDecoder message(decoder);
  // The checksum covers a pseudo-header as well (RFC 4443 §2.3).
  if (!message.hasValidChecksum()) return;
  const ICMPv6Type type = message.getType();
  const auto logReceived = [&] { IPV6_LOG(INFO) << "Received " << type << " from " << decoder.getSource(); };
  switch (type) {
    // Errors and redirects are dropped unread: no transport protocol hears of an unreachable
    // destination, and a redirect (RFC 4861 §8.3) changes no next hop.
    case ICMPv6Type::DestinationUnreachable:
    case ICMPv6Type::Redirect:
      return;
    case ICMPv6Type::EchoRequest:
    case ICMPv6Type::EchoReply:
      return popEcho(in, lower, decoder);
    case ICMPv6Type::MulticastListenerQuery:
      logReceived();
      return mMLD.receiveMulticastListenerQuery(in, lower, decoder);
    case ICMPv6Type::MulticastListenerReport:
      logReceived();
      return mMLD.receiveMulticastListenerReport(in, lower, decoder);
    case ICMPv6Type::MulticastListenerDone:
      logReceived();
      return mMLD.receiveMulticastListenerDone(in, lower, decoder);
    case ICMPv6Type::Version2MulticastListenerReport:
      logReceived();
      return mMLD.receiveVersion2MulticastListenerReport(in, lower, decoder);
    // A host discards router solicitations (RFC 4861 §6.2.6).
    case ICMPv6Type::RouterSolicitation:
      logReceived();
      return;
    case ICMPv6Type::RouterAdvertisement:
      logReceived();
      return receiveRouterAdvertisement(in, decoder);
    case ICMPv6Type::NeighborSolicitation:
      logReceived();
      return receiveNeighborSolicitation(in, lower, decoder);
    case ICMPv6Type::NeighborAdvertisement:
      logReceived();
      return receiveNeighborAdvertisement(in, decoder);
  }
  if (LogLimiter::Allow(GetReceivedMessageLog()))
    IPV6_LOG(WARNING) << "Unsupported ICMP message type: " << static_cast<int>(type);
}

void IPv6Protocol::sendICMPMulticast(Internal in, Packet& packet, const IPv6Address& source,
                                     const IPv6Address& destination) {
  CALVERIN_STACK_FATAL_CHECK(IsMulticast(destination));
  IPv6Session& session = openMulticastSession(in, IPv6NextHeader::ICMPv6, source, destination, 0);
  push_neighbor_discovery(in, session, packet);
  session.close_if_unused(in);
}

void IPv6Protocol::push_neighbor_discovery(Internal in, IPv6Session& session, Packet& packet) {
  // An echo session to the same neighbour may carry another hop limit, a multicast listener
  // session a hop-by-hop header: receivers drop such messages.
  if (session.mHeaderData.size() == sizeof(IPv6Header) && session.getHopLimit() == IPv6Header::DefaultHopLimit)
    return session.push(in, packet);
  const auto payloadLength = static_cast<std::uint16_t>(packet.size());
  MakeIPv6Packet(packet, IPv6NextHeader::ICMPv6, session.getSource(), session.getDestination(), 0);
  IPv6Header::SetPayloadLength(packet.data(), payloadLength);
  do_push(in, *session.getLowerLayerSession(), packet);
  ++mSent;
}

boost::optional<IPv6Address> IPv6Protocol::selectRouter(Internal) const { return mRouterSelector.select(mManualRouter); }

std::vector<IPv6Address> IPv6Protocol::getRouters(Internal) const { return mRouterSelector.getRouters(); }

}  // namespace Stack
}  // namespace Calverin
