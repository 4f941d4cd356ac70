#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/LogLimiter.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/ARPCache.h>
#include <Calverin/Stack/ARPConfig.h>
#include <Calverin/Stack/ARPDecoder.h>
#include <Calverin/Stack/ARPStats.h>
#include <Calverin/Stack/BasicProtocol.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/PendingResolutions.h>
#include <Calverin/Stack/UseARPCache.h>

#include <boost/optional.hpp>

#include <functional>
#include <future>
#include <memory>

namespace Calverin {
namespace Stack {

class EthernetProtocol;
class IPv4Protocol;
class Packet;
class TaskClock;

// The ARP layer of one emulated host, on its Ethernet layer, for the address that the
// port's IPv4 layer holds. It answers requests for that address, resolves next hops with
// one series of requests per next hop however many callers wait, sends gratuitous
// messages and keeps a self-refreshing cache. Stack thread only.
class ARPProtocol : public BasicProtocol<ARPProtocol, ARPDecoder, ARPConfig, ARPStats> {
 public:
  // The address cannot be resolved (made from that address).
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(InvalidDestination, IPv4Address);

  using Callback = std::function<void(Internal, std::future<MACAddress>)>;
  using Pending = PendingResolutions<IPv4Address, Callback>;
  static constexpr std::chrono::seconds CleanupInterval{20};

  ARPProtocol(Internal in, Protocol& lowerLayer);
  ~ARPProtocol() override;

  void resolve(Internal in, const IPv4Address& address, UseARPCache useCache, Callback callback);
  // The same for a callback that holds a frame of `frameBytes` to send once the address is
  // known: the frame counts against the room for waiting frames (Pending).
  void resolve(Internal in, const IPv4Address& address, UseARPCache useCache, Callback callback,
               std::size_t frameBytes);
  // The address that resolve would give its callback at once, or none when it would ask for it
  // (or fail without an exception); throws what resolve would pass on. For callers that go on
  // at once with the address, without the ready future and the callback's copy.
  boost::optional<MACAddress> resolveAtOnce(Internal in, const IPv4Address& address, UseARPCache useCache);
  // An answer that needs no request, or none; throws InvalidDestination for 0.x and 127.x.
  boost::optional<MACAddress> resolve_quickly(Internal in, const IPv4Address& nextHop, UseARPCache useCache);
  void resolve_attempt(Internal in, const IPv4Address& nextHop, int attempt);
  // The time base of the attempts: the port's scheduler, unless a test holds the clock to
  // keep resolutions in progress for as long as it needs them.
  void setResolutionClock(Internal, std::shared_ptr<TaskClock> clock) { mResolutionClock = std::move(clock); }
  void sendGratuitousARPRequest(Internal in);
  void sendGratuitousARPReply(Internal in);
  void addToCache(Internal in, const IPv4Address& ip, const MACAddress& mac);

  bool checkRelevance(Internal in, const ARPDecoder& decoder) const;
  void do_pop(Internal in, Session& lower, const ARPDecoder& decoder);

  const MACAddress& getLocalMAC(Internal in) const;
  IPv4Address getLocalIP(Internal in) const;
  IPv4Address getNetmask(Internal in) const;
  IPv4Address getGateway(Internal in) const;
  IPv4Address getNextHop(Internal in, const IPv4Address& destination) const;
  IPv4Protocol& getIPv4Protocol(Internal in);
  const IPv4Protocol& getIPv4Protocol(Internal in) const;

  void cleanup_arp_cache(Internal in);
  void enter_cleanup_arp_cache_loop(Internal in);

  ARPCache& getCache() { return mCache; }
  const ARPCache& getCache() const { return mCache; }
  bool isPending(const IPv4Address& nextHop) const { return mWaiters.has(nextHop); }
  const Pending& getPending() const { return mWaiters; }
  // The cap of the WARNING lines about resolutions and frames that the table turned away.
  static LogLimiter& GetRefusalLog();

 private:
  void broadcast(Internal in, const ARPHeader& message);
  static void CallAll(Internal in, std::list<Callback>& callbacks, const std::function<std::future<MACAddress>()>& result);
  // Logs (rate-limited) why the pending table turned a resolution of the next hop away.
  void logRefusal(const IPv4Address& nextHop, Pending::Admission admission) const;

  mutable IPv4Protocol* mIPv4 = nullptr;
  ARPCache mCache;
  std::uint32_t mCacheReportThreshold = 1;
  EthernetProtocol& mEthernet;
  Pending mWaiters;
  std::shared_ptr<TaskClock> mResolutionClock;
  // Timed work holds it weakly, so nothing runs on a destroyed layer.
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

// The resolution attempts for a next hop are used up (made from the next hop).
CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(ARPTimeout, IPv4Address);
// The pending table had no room for the resolution or its frame (made from the next hop).
CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(ARPResolutionRefused, IPv4Address);

void ARP(Internal in, ARPProtocol& arp, const IPv4Address& address, UseARPCache useCache,
         const ARPProtocol::Callback& callback);
// Through the ARP layer of the IPv4 layer's stack.
void ARP(Internal in, IPv4Protocol& ipv4, const IPv4Address& address, UseARPCache useCache,
         const ARPProtocol::Callback& callback);

}  // namespace Stack
}  // namespace Calverin
