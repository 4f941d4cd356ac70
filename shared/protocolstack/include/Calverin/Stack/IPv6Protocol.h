#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/LogLimiter.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/BasicProtocol.h>
#include <Calverin/Stack/BasicSessionManager.h>
#include <Calverin/Stack/DefaultStats.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/IPv6Decoder.h>
#include <Calverin/Stack/IPv6InterfaceAddress.h>
#include <Calverin/Stack/IPv6NextHeader.h>
#include <Calverin/Stack/IPv6Prefix.h>
#include <Calverin/Stack/IPv6PrefixList.h>
#include <Calverin/Stack/IPv6ProtocolConfig.h>
#include <Calverin/Stack/IPv6RouterSelector.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/IPv6SessionKey.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MLDProtocol.h>
#include <Calverin/Stack/NeighborCache.h>
#include <Calverin/Stack/PendingResolutions.h>
#include <Calverin/Stack/RouterAdvertisementDecoder.h>

#include <boost/optional.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <type_traits>
#include <vector>

namespace Calverin {
namespace Stack {

class EthernetProtocol;
class Packet;
class PPPProtocol;
class TaskClock;

// The IPv6 layer of one port: its addresses in four sets (link-local, manual, DHCP,
// stateless), the on-link prefixes, the neighbour cache with resolution, duplicate-address
// detection and router discovery, the port's MLD layer, and the session table of every IPv6
// flow. Received ICMPv6 goes to the ND dispatcher, other packets for an own address to the
// session of their key. How packets reach a neighbour is the link adapter's business
// (IPv6OverEthernet, IPv6OverPPP). Stack thread only.
class IPv6Protocol : public BasicProtocol<IPv6Protocol, IPv6Decoder, IPv6ProtocolConfig, DefaultStats>,
                     public BasicSessionManager<IPv6Protocol, IPv6Session, IPv6SessionKey> {
 public:
  // The destination is off-link and there is no router to send through.
  CALVERIN_STACK_EXCEPTION_WITH_VALUE(RouterRequired, IPv6Address);
  // The last router solicitation went unanswered (the name is spelt so).
  CALVERIN_STACK_EXCEPTION(RouterSolicitiationTimeout);
  // The last neighbour solicitation of a resolution went unanswered (made from the next hop).
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(ResolveTimeout, IPv6Address);
  // The pending resolutions had no room for another next hop (made from the next hop).
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(ResolutionRefused, IPv6Address);
  // Duplicate-address detection found the address in use.
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(DuplicateAddressDetected, IPv6Address);
  // Detection was asked for an address whose detection still runs.
  CALVERIN_STACK_EXCEPTION_WITH_VALUE(AlreadyPerformingDuplicateAddressDetection, IPv6Address);

  using ResolveCallback = std::function<void(Internal, std::future<MACAddress>)>;
  using OpenCallback = std::function<void(Internal, std::future<IPv6Session&>)>;
  using NextHopCallback = std::function<void(Internal, std::future<IPv6Address>)>;
  using DoneCallback = std::function<void(Internal, std::future<void>)>;
  using TimePoint = std::chrono::steady_clock::time_point;
  using Pending = PendingResolutions<IPv6Address, ResolveCallback>;

  // Sessions made by received packets beyond this make room by closing the longest idle ones
  // that nothing is layered on, so that spoofed sources cannot grow the table without bound.
  static constexpr std::size_t MaxPassiveSessions = 4096;
  // Router advertisements enter at most this many stateless addresses, and apart from them at
  // most this many on-link prefixes, so that forged routers cannot grow either without bound;
  // beyond it new prefixes are ignored (a WARNING line, once a layer) until entries expire.
  // Manual and DHCP addresses and the prefixes of manual addresses do not count. A real link
  // has a few prefixes (Linux forms at most 16 addresses an interface by default); 64 leaves
  // room for test set-ups with several routers and more prefixes than one full-sized
  // advertisement carries (45 in 1500 bytes), while every received packet's own-address
  // lookup walks the address sets and each stateless address holds an MLD listener.
  static constexpr std::size_t MaxAutoconfiguredEntries = 64;

  // The layer on the port's Ethernet layer or PPP link (IPv6OverEthernet, IPv6OverPPP);
  // registering it is the caller's task.
  template <typename Lower>
  static std::shared_ptr<IPv6Protocol> Create(Internal in, Lower& lower) {
    if constexpr (std::is_base_of<PPPProtocol, Lower>::value) {
      return CreateOverPPP(in, lower);
    } else {
      return CreateOverEthernet(in, lower);
    }
  }
  static std::shared_ptr<IPv6Protocol> CreateOverEthernet(Internal in, EthernetProtocol& lower);
  static std::shared_ptr<IPv6Protocol> CreateOverPPP(Internal in, PPPProtocol& lower);

  // Derives the link-local address from the MAC of the Ethernet layer below (throws
  // std::runtime_error without one) and starts the delayed initial router solicitation.
  IPv6Protocol(Internal in, Protocol& lowerLayer);
  ~IPv6Protocol() override;

  // Link operations (the adapters).
  virtual void resolve(Internal in, IPv6Address address, const ResolveCallback& callback) = 0;
  virtual void openSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source, IPv6Address destination,
                           unsigned char trafficClass, const OpenCallback& callback) = 0;
  virtual IPv6Session& openMulticastSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source,
                                            IPv6Address group, unsigned char trafficClass) = 0;

  // Addresses. A prefix length outside 1 to 128 throws std::invalid_argument before anything
  // changes; the future completes when duplicate-address detection ends.
  std::future<void> addManualAddress(Internal in, const IPv6Address& address, unsigned char prefixLength);
  void removeManualAddress(Internal in, const IPv6Address& address);
  void clearManualAddresses(Internal in);
  std::vector<IPv6InterfaceAddress> getManualAddresses(Internal in);
  std::future<void> addDHCPAddress(Internal in, const IPv6Address& address, std::chrono::seconds preferredLifetime,
                                   std::chrono::seconds validLifetime);
  void removeDHCPAddress(Internal in, const IPv6Address& address);
  std::vector<IPv6InterfaceAddress> getDHCPAddresses(Internal in) const;
  // Preferred at once, without detection; joins the address's solicited-node group (an MLD
  // failure passes to the caller, the address staying added). A new address is ignored while
  // MaxAutoconfiguredEntries valid ones are held.
  void addStatelessAddress(Internal in, const IPv6Address& address,
                           const RouterAdvertisementDecoder::PrefixInformation& prefixInformation);
  std::vector<IPv6InterfaceAddress> getStatelessAddresses(Internal in) const;
  IPv6InterfaceAddress getLinkLocalIP(Internal in) const;
  const IPv6Address& getLinkLocalAddress() const;
  // The link-local address, or a manual, DHCP or stateless address that is not invalid.
  bool hasAddress(Internal in, const IPv6Address& address);
  bool isOwnAddress(Internal in, const IPv6Address& address) const;
  MACAddress getLocalMAC(Internal in) const;
  std::chrono::milliseconds getReachableTime(Internal in) const;
  void setReachableTime(Internal in, std::chrono::milliseconds time);
  std::chrono::milliseconds getRetransTime(Internal in) const;
  void setRetransTime(Internal in, std::chrono::milliseconds time);

  // Source selection, on-link test, manual router.
  IPv6Address selectSourceIP(Internal in, const IPv6Address& destination) const;
  boost::optional<IPv6Prefix> performLongestPrefixMatch(Internal in, const IPv6Address& address) const;
  bool isOnLink(Internal in, const IPv6Address& address) const;
  // Enters an on-link prefix, or gives the entry already there the new valid-until.
  void setOnLinkPrefix(Internal in, const IPv6Prefix& prefix, IPv6TimePoint validUntil);
  // The same for a prefix that a router advertised, bounded by MaxAutoconfiguredEntries.
  void learnOnLinkPrefix(Internal in, const IPv6Prefix& prefix, IPv6TimePoint validUntil);
  void setManualRouter(Internal in, const IPv6Address& router);
  boost::optional<IPv6Address> getManualRouter(Internal in) const;

  // Multicast listening: ff02::1 and every group a listener session listens to.
  bool isListeningTo(Internal in, const IPv6Address& group) const;
  // Opens (or reuses) the MLDv2 listener of the address's solicited-node group and listens to
  // every source; throws what the MLD layer throws.
  void joinSolicitedNodeGroup(Internal in, const IPv6Address& address);
  MLDProtocol& getMLD(Internal) { return mMLD; }

  // Receive and send paths, session table.
  void do_pop(Internal in, Session& lower, const IPv6Decoder& decoder);
  void sessionPop(Internal in, Session& lower, const IPv6Decoder& decoder);
  // Echo requests and replies from the ICMPv6 dispatcher: to the session table when they are
  // addressed to an own address, ff02::1 or a group the port listens to; dropped otherwise.
  void popEcho(Internal in, Session& lower, const IPv6Decoder& decoder);
  IPv6Session& openSessionUsingLLS(Internal in, Session& lower, IPv6NextHeader nextHeader, const IPv6Address& source,
                                   const IPv6Address& destination, unsigned char trafficClass);
  // Throws boost::bad_function_call when the lower session has no push function.
  void do_push(Internal in, Session& lower, Packet& packet);
  // Closes every session without an upper protocol and without sessions above it.
  void cleanupUnclaimedSessions(Internal in);
  // A local user takes a session made for received packets: it is no longer evicted.
  void claim(Internal in, IPv6Session& session);
  std::size_t getPassiveSessionCount(Internal) const { return mPassiveCount; }

  // Runs the step on the stack thread at `when` if this layer still exists then; throws
  // Scheduler::Stopped when the stack no longer runs.
  void scheduleAt(Internal in, TimePoint when, Function<void(Internal)> step);
  // The time base of the solicitations of address resolution: the port's scheduler, unless a
  // test holds the clock to keep resolutions in progress for as long as it needs them.
  void setResolutionClock(Internal, std::shared_ptr<TaskClock> clock) { mResolutionClock = std::move(clock); }

  // ---- Neighbour discovery, duplicate-address detection, router discovery ----
  // Where router discovery stands: the delay before the first solicitation, soliciting, an
  // advertisement received, or the last solicitation unanswered (also before the first).
  enum RouterDiscoveryState : std::int32_t { Delayed = 0, Soliciting = 1, Received = 2, TimedOut = 3 };
  static constexpr int MaxNeighborSolicitations = 3;
  static constexpr int MaxRouterSolicitations = 3;
  static constexpr std::chrono::seconds RouterSolicitationInterval{4};
  static constexpr int MaxRouterSolicitationDelayMs = 1000;

  // Next hop and resolution. Callbacks get exactly one completed future, at once or later.
  void getNextHop(Internal in, const IPv6Address& destination, const NextHopCallback& callback);
  void resolve_ndp(Internal in, const IPv6Address& destination, const ResolveCallback& callback);
  // Forgets the destination's own neighbour entry, then resolves it through the adapter.
  void resolveUncached(Internal in, const IPv6Address& destination, const ResolveCallback& callback);
  // Queues the callback for the (unicast) target and starts a new sequence of solicitations.
  void sendNeighborSolicitation(Internal in, const IPv6Address& target, const ResolveCallback& callback);
  void sendNeighborSolicitationImpl(Internal in, const IPv6Address& target, int attempt, int maximum);
  NeighborCacheEntryState getNeighborState(Internal in, const IPv6Address& address);
  NeighborCache& getNeighborCache(Internal) { return mNeighborCache; }
  bool isResolving(Internal, const IPv6Address& nextHop) const { return mPendingResolutions.has(nextHop); }
  const Pending& getPendingResolutions(Internal) const { return mPendingResolutions; }
  // The cap of the WARNING lines about resolutions that the full table turned away.
  static LogLimiter& GetRefusalLog();

  // Received ICMPv6: the dispatcher and the neighbour-discovery handlers. Solicitations and
  // advertisements that a router may have forwarded (hop limit below 255), with a code, cut
  // short or with an option of length 0 change nothing.
  void popICMP(Internal in, Session& lower, const IPv6Decoder& decoder);
  void receiveNeighborSolicitation(Internal in, Session& lower, const IPv6Decoder& decoder);
  void receiveNeighborAdvertisement(Internal in, const IPv6Decoder& decoder);
  // Sends a built ICMPv6 message once to a multicast group.
  void sendICMPMulticast(Internal in, Packet& packet, const IPv6Address& source, const IPv6Address& destination);
  // The cap of the WARNING lines that received ICMPv6 messages drive.
  static LogLimiter& GetReceivedMessageLog();

  // Duplicate-address detection: one solicitation, then RetransTime to object. The future
  // fails with DuplicateAddressDetected; throws AlreadyPerformingDuplicateAddressDetection.
  std::future<void> performDAD(Internal in, const IPv6Address& source, const IPv6Address& target);
  bool isPerformingDAD(Internal in, const IPv6Address& address) const;
  void duplicateAddressDetectionComplete(Internal in, const IPv6Address& address);
  void notifyDuplicateAddressDetected(Internal in, const IPv6InterfaceAddress& address);

  // Router discovery, once per layer (the constructor starts it), and what waits for it.
  void sendRouterSolicitationDelayed(Internal in, const DoneCallback& callback);
  void sendRouterSolicitationNow(Internal in, const DoneCallback& callback);
  void sendRouterSolicitationImpl(Internal in, int remaining);
  void waitForRouterAdvertisment(Internal in, const DoneCallback& callback);
  void receiveRouterAdvertisement(Internal in, const IPv6Decoder& decoder);
  RouterDiscoveryState getRouterDiscoveryState(Internal) const { return mRouterDiscoveryState; }

  // Router choice: the manual router unless it is ::, else the cache's routers in turn.
  boost::optional<IPv6Address> selectRouter(Internal in) const;
  std::vector<IPv6Address> getRouters(Internal in) const;
  // ---- end of neighbour discovery ----

 protected:
  // Set by the constructor; IPv6OverPPP clears it: over a link without link-layer addresses a
  // router advertisement without the router's address is not followed by a solicitation.
  bool mLinkLayerAddresses = true;

 private:
  // scheduleAt on the given clock.
  void runAt(Internal in, TaskClock& clock, TimePoint when, Function<void(Internal)> step);
  std::shared_ptr<IPv6Session> makePassiveSession(Internal in, Session& lower, const IPv6Decoder& decoder,
                                                  const IPv6SessionKey& key);
  void evictIdleSessions(Internal in);

  // ---- Neighbour discovery, duplicate-address detection, router discovery ----
  void complete_duplicate_address_detection(Internal in, const IPv6Address& target,
                                            const std::shared_ptr<std::promise<void>>& promise);
  void mark_duplicate(Internal in, const IPv6Address& address);
  // Sends a neighbour-discovery message through the session with hop limit 255 and no
  // extension headers (RFC 4861), whatever another user of the session set on it.
  void push_neighbor_discovery(Internal in, IPv6Session& session, Packet& packet);
  void end_router_discovery(Internal in, const std::function<std::future<void>()>& outcome);
  // The WARNING line when a bound of router-taught entries is first reached.
  void warn_autoconfiguration_full(bool& warned, const char* what);
  // Counts and logs (rate-limited) a resolution that the full pending table turns away, and
  // throws ResolutionRefused unless the table takes the next hop.
  void admit_resolution(const IPv6Address& nextHop);

  Pending mPendingResolutions;
  NeighborCache mNeighborCache{[this](const IPv6Address& a) { return mPendingResolutions.has(a); }};
  mutable IPv6RouterSelector mRouterSelector{mNeighborCache};
  RouterDiscoveryState mRouterDiscoveryState = TimedOut;
  std::list<DoneCallback> mRouterDiscoveryWaiters;
  std::map<IPv6Address, std::shared_ptr<std::promise<void>>> mRunningDetections;
  bool mStatelessFullWarned = false;
  bool mPrefixesFullWarned = false;
  // ---- end of neighbour discovery ----

  // Tells the stack's listener of the solicited-node groups of the addresses held now
  // (tentative ones too: detection must hear other hosts' probes) against those told before.
  void publish_address_groups(Internal in);

  MLDProtocol mMLD;
  IPv6PrefixList mPrefixList;
  std::set<MACAddress> mAddressGroups;
  // Receive order, for evicting the longest idle passive session.
  std::uint64_t mActivity = 0;
  std::size_t mPassiveCount = 0;
  std::shared_ptr<TaskClock> mResolutionClock;
  // Expires with the layer: scheduled steps check it first.
  std::shared_ptr<IPv6Protocol*> mAlive;
};

// First byte 0xff. The MAC address of a group is 33:33 and its last four bytes (RFC 2464).
bool IsMulticast(const IPv6Address& address);
MACAddress MulticastMAC(const IPv6Address& group);

}  // namespace Stack
}  // namespace Calverin
