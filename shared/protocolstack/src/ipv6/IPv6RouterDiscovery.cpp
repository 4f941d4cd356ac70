// Router discovery (RFC 4861 section 6.3.7) and stateless autoconfiguration from the
// advertised prefixes (RFC 4862 section 5.5.3).
#include <Calverin/Stack/IPv6Protocol.h>

#include "ipv6/IPv6Log.h"
#include "ipv6/NeighborDiscoveryCallbacks.h"

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv6InterfaceId.h>
#include <Calverin/Stack/NeighborDiscoveryMessages.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Stack/RouterAdvertisementDecoder.h>

namespace Calverin {
namespace Stack {

constexpr int IPv6Protocol::MaxRouterSolicitations;
constexpr std::chrono::seconds IPv6Protocol::RouterSolicitationInterval;
constexpr int IPv6Protocol::MaxRouterSolicitationDelayMs;

namespace {
const IPv6Address kAllRouters = IPv6Address::FromString("ff02::2");
}  // namespace

void IPv6Protocol::sendRouterSolicitationDelayed(Internal in, const DoneCallback& callback) {
  mRouterDiscoveryWaiters.push_back(callback);
  if (mRouterDiscoveryState == Delayed || mRouterDiscoveryState == Soliciting) return;
  // RFC 4861 §6.3.7: the first solicitation waits a random delay of up to
  // MAX_RTR_SOLICITATION_DELAY (1 s); then MAX_RTR_SOLICITATIONS (3) go RTR_SOLICITATION_INTERVAL
  // (4 s) apart.
  const std::chrono::milliseconds delay(GetRandomNumber(0, MaxRouterSolicitationDelayMs));
  scheduleAt(in, std::chrono::steady_clock::now() + delay, [this](Internal i) {
    // An advertisement during the delay has made the solicitation needless.
    if (mRouterDiscoveryState != Delayed) return;
    mRouterDiscoveryState = Soliciting;
    sendRouterSolicitationImpl(i, MaxRouterSolicitations);
  });
  mRouterDiscoveryState = Delayed;
}

void IPv6Protocol::sendRouterSolicitationNow(Internal in, const DoneCallback& callback) {
  if (mRouterDiscoveryState == Received || mRouterDiscoveryState == TimedOut) {
    mRouterDiscoveryState = Soliciting;
    sendRouterSolicitationImpl(in, MaxRouterSolicitations);
  }
  mRouterDiscoveryWaiters.push_back(callback);
}

void IPv6Protocol::sendRouterSolicitationImpl(Internal in, int remaining) {
  const IPv6InterfaceAddress linkLocal = getLinkLocalIP(in);
  Packet packet;
  // A solicitation from :: must not carry a link-layer address (RFC 4861 section 4.1).
  const IPv6Address source = linkLocal.isTentative() ? IPv6Address() : linkLocal.mAddress;
  if (linkLocal.isTentative()) MakeRouterSolicitation(packet, source, kAllRouters);
  else MakeRouterSolicitation(packet, source, kAllRouters, getLocalMAC(in));
  sendICMPMulticast(in, packet, source, kAllRouters);
  if (remaining > 1) {
    scheduleAt(in, std::chrono::steady_clock::now() + RouterSolicitationInterval, [this, remaining](Internal i) {
      if (mRouterDiscoveryState == Soliciting) sendRouterSolicitationImpl(i, remaining - 1);
    });
    return;
  }
  // Discovery fails as soon as the last solicitation is out, with no interval left for its
  // answer; an advertisement arriving later still completes it.
  mRouterDiscoveryState = TimedOut;
  end_router_discovery(in, [] {
    return MakeExceptionalFuture<void>(std::make_exception_ptr(RouterSolicitiationTimeout()));
  });
}

void IPv6Protocol::waitForRouterAdvertisment(Internal in, const DoneCallback& callback) {
  switch (mRouterDiscoveryState) {
    case Received:
      return callback(in, MakeReadyFuture());
    case TimedOut:
      return callback(in, MakeExceptionalFuture<void>(std::make_exception_ptr(RouterSolicitiationTimeout())));
    case Delayed:
    case Soliciting:
      mRouterDiscoveryWaiters.push_back(callback);
      return;
  }
}

void IPv6Protocol::receiveRouterAdvertisement(Internal in, const IPv6Decoder& decoder) {
  const IPv6TimePoint now = std::chrono::steady_clock::now();
  const ReceivedBytes message = GetPayload(decoder);
  const RouterAdvertisementDecoder advertisement(decoder.data(), message.data, message.length);
  if (!advertisement.validate()) {
    if (LogLimiter::Allow(GetReceivedMessageLog())) IPV6_LOG(WARNING) << "Received invalid router advertisement.";
    return;
  }
  const IPv6Address router = advertisement.getSource();
  // A router lifetime of 0 takes the router off the default router list (RFC 4861 §6.3.4); the
  // advertisement's prefixes are then not read either, though RFC 4861 processes them all the same.
  if (advertisement.getRouterLifetime() == 0) {
    if (LogLimiter::Allow(GetReceivedMessageLog()))
      IPV6_LOG(WARNING) << "Router advertised lifetime is 0. Removing router from list. RouterIP=" << router;
    if (NeighborCacheEntry* entry = mNeighborCache.find(router)) entry->mIsRouter = false;
    return;
  }
  // A router stays a default router until it advertises a lifetime of 0: the lifetime itself is
  // not timed. Cur Hop Limit, Reachable Time, Retrans Timer and the MTU option are not taken.
  mNeighborCache.update_from_router_advertisement(advertisement);
  // Without its link-layer address the router is resolved, unless a full cache left it out.
  if (mLinkLayerAddresses && mNeighborCache.has(router) &&
      !advertisement.getLinkLayerAddress(NeighborDiscoveryMessage::SourceLinkLayerAddress))
    sendNeighborSolicitation(in, router, [](Internal, std::future<MACAddress>) {});

  const auto prefixes = advertisement.getPrefixInformation();
  IPV6_LOG(INFO) << "RouterAdvertisement contains " << prefixes.size() << " prefix entries.";
  for (const auto& prefix : prefixes) {
    // RFC 4861 §6.3.4: the L flag makes a prefix on-link for its valid lifetime (0 ends it at once);
    // the A flag forms an address from it (RFC 4862 §5.5.3).
    if (prefix.isOnLink()) {
      IPV6_LOG(INFO) << "Prefix entry has the L-flag set. We can use this prefix for on-link determination.";
      if (IPv6Prefix::IsValidLength(prefix.getPrefixLength())) {
        learnOnLinkPrefix(in, IPv6Prefix(prefix.getPrefix(), prefix.getPrefixLength()),
                          IPv6LifetimeEnd(now, prefix.getValidLifetime()));
      }
    }
    if (prefix.isAutonomous()) {
      IPV6_LOG(INFO) << "Prefix entry has the A-flag set. We can use this prefix for stateless autoconfiguration.";
      addStatelessAddress(in, IPv6InterfaceId::FromMAC(getLocalMAC(in)).withPrefix(prefix.getPrefix()), prefix);
    }
  }
  mRouterDiscoveryState = Received;
  end_router_discovery(in, [] { return MakeReadyFuture(); });
}

void IPv6Protocol::end_router_discovery(Internal in, const std::function<std::future<void>()>& outcome) {
  // Taken out first: a waiter may start to wait again.
  std::list<DoneCallback> waiting = std::move(mRouterDiscoveryWaiters);
  mRouterDiscoveryWaiters.clear();
  CallEach(in, waiting, "router discovery", outcome);
}

}  // namespace Stack
}  // namespace Calverin
