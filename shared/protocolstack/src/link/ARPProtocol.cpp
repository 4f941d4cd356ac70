#include <Calverin/Stack/ARPProtocol.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/TaskClock.h>
#include <Calverin/Stack/Session.h>

#include <stdexcept>

namespace Calverin {
namespace Stack {

constexpr std::chrono::seconds ARPProtocol::CleanupInterval;

namespace {

const IPv4Address kBroadcastIP(255, 255, 255, 255);
const MACAddress kBroadcastMAC({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});

EthernetProtocol& FindEthernet(Protocol& start) {
  Protocol* layer = &start;
  while (true) {
    if (auto* ethernet = dynamic_cast<EthernetProtocol*>(layer)) return *ethernet;
    Protocol* below = &layer->getLLP();
    if (below == layer) throw std::runtime_error("ARPProtocol: no Ethernet layer below");
    layer = below;
  }
}

std::uint32_t Bits(const IPv4Address& a) {
  const auto& b = a.bytes();
  return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

Packet PacketOf(const ARPHeader& message) {
  Packet packet;
  packet.push_front(message.bytes(), sizeof message);
  return packet;
}

}  // namespace

ARPProtocol::ARPProtocol(Internal in, Protocol& lowerLayer)
    : BasicProtocol(lowerLayer),
      mEthernet(FindEthernet(lowerLayer)),
      mResolutionClock(std::make_shared<SchedulerClock>(mStack.getScheduler())) {
  enter_cleanup_arp_cache_loop(in);
}

ARPProtocol::~ARPProtocol() = default;

IPv4Protocol& ARPProtocol::getIPv4Protocol(Internal in) {
  if (!mIPv4) mIPv4 = const_cast<IPv4Protocol*>(&mStack.getProtocol<IPv4Protocol>(in));
  return *mIPv4;
}

const IPv4Protocol& ARPProtocol::getIPv4Protocol(Internal in) const {
  if (!mIPv4) mIPv4 = const_cast<IPv4Protocol*>(&mStack.getProtocol<IPv4Protocol>(in));
  return *mIPv4;
}

const MACAddress& ARPProtocol::getLocalMAC(Internal in) const { return mEthernet.getLocalMAC(in); }
IPv4Address ARPProtocol::getLocalIP(Internal in) const { return getIPv4Protocol(in).getAddress(in); }
IPv4Address ARPProtocol::getNetmask(Internal in) const { return getIPv4Protocol(in).getNetmask(in); }
IPv4Address ARPProtocol::getGateway(Internal in) const { return getIPv4Protocol(in).getGateway(in); }

IPv4Address ARPProtocol::getNextHop(Internal in, const IPv4Address& destination) const {
  const std::uint32_t mask = Bits(getNetmask(in));
  // On-link destinations are resolved themselves, all others through the gateway (RFC 1122
  // §3.3.1.1).
  if ((Bits(destination) & mask) == (Bits(getLocalIP(in)) & mask)) return destination;
  return getGateway(in);
}

bool ARPProtocol::checkRelevance(Internal in, const ARPDecoder& decoder) const {
  // Requests count only when they ask for our address and do not come from it. Ones from our own
  // address (an address conflict; RFC 5227 §2.4 would defend it) are dropped, as are requests for
  // others, whose sender RFC 826's merge step would refresh where cached.
  if (!decoder.isRequest()) return true;
  const IPv4Address local = getLocalIP(in);
  if (decoder.getSPA() == local) return false;
  return decoder.getTPA() == local;
}

void ARPProtocol::CallAll(Internal in, std::list<Callback>& callbacks,
                          const std::function<std::future<MACAddress>()>& result) {
  for (auto& callback : callbacks) {
    try {
      callback(in, result());
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "Caught exception from ARP callback: " << e.what();
    } catch (...) {
      FV_LOG(ERROR) << "Caught unknown exception from ARP callback.";
    }
  }
}

void ARPProtocol::do_pop(Internal in, Session& lower, const ARPDecoder& decoder) {
  ++mAccepted;
  const IPv4Address spa = decoder.getSPA();
  const MACAddress sha = decoder.getSHA();
  // RFC 826: a request for us teaches its sender's mapping and is answered straight to it. A probe
  // (RFC 5227 §2.1.1, sender address 0) is answered too, which tells the prober of the conflict;
  // its sender is not cached.
  if (decoder.isRequest()) {
    FV_LOG(TRACE) << getLocalIP(in) << ": ARP protocol received ARP request from " << spa;
    ++mRequestsReceived;
    addToCache(in, spa, sha);
    Packet reply = PacketOf(MakeARPReply(getLocalMAC(in), getLocalIP(in), sha, spa));
    lower.push(in, reply);
  } else if (decoder.isResponse()) {
    FV_LOG(TRACE) << getLocalIP(in) << ": ARP protocol received ARP response from " << spa;
    // A reply teaches a mapping only while a resolution waits for it: unsolicited ones, gratuitous
    // replies among them, change nothing, where RFC 826's merge step would refresh a cached sender.
    if (!mWaiters.has(spa)) return;
    addToCache(in, spa, sha);
    ++mResponsesReceived;
    std::list<Callback> waiting = mWaiters.take(spa);
    CallAll(in, waiting, [&sha] { return MakeReadyFuture(MACAddress(sha)); });
  } else {
    ++mOtherOperations;
  }
}

void ARPProtocol::addToCache(Internal, const IPv4Address& ip, const MACAddress& mac) {
  if (ip == IPv4Address()) {
    FV_LOG(ERROR) << "ARPProtocol: invalid IP for arp cache: " << ip;
    return;
  }
  if (mac == MACAddress()) {
    FV_LOG(ERROR) << "ARPProtocol: invalid MAC for arp cache: " << mac;
    return;
  }
  mCache.insert(ip, mac, ARPCache::Clock::now());
  if (mCache.size() > mCacheReportThreshold) {
    mCache.printStats();
    mCacheReportThreshold = static_cast<std::uint32_t>(2 * mCache.size());
  }
}

void ARPProtocol::resolve(Internal in, const IPv4Address& address, UseARPCache useCache, Callback callback) {
  resolve(in, address, useCache, std::move(callback), 0);
}

void ARPProtocol::resolve(Internal in, const IPv4Address& address, UseARPCache useCache, Callback callback,
                          std::size_t frameBytes) {
  try {
    if (address == IPv4Address())
      return callback(in, MakeExceptionalFuture<MACAddress>(std::make_exception_ptr(InvalidDestination(address))));
    if (const auto quick = resolveAtOnce(in, address, useCache)) return callback(in, MakeReadyFuture(*quick));
    const IPv4Address nextHop = getNextHop(in, address);
    // One request stream per next hop, every caller waiting on it; requests repeat every retry
    // interval (1 s by default, RFC 1122 §2.3.2.1's limit of one a second) up to the retry count.
    switch (const Pending::Admission admission = mWaiters.add(nextHop, callback, frameBytes)) {
      case Pending::Admission::Started:
        return resolve_attempt(in, nextHop, 0);
      case Pending::Admission::Joined:
        return;
      case Pending::Admission::TableFull:
      case Pending::Admission::QueueFull:
        logRefusal(nextHop, admission);
        return callback(in, MakeExceptionalFuture<MACAddress>(std::make_exception_ptr(ARPResolutionRefused(nextHop))));
    }
  } catch (...) {
    callback(in, MakeExceptionalFuture<MACAddress>(std::current_exception()));
  }
}

boost::optional<MACAddress> ARPProtocol::resolveAtOnce(Internal in, const IPv4Address& address,
                                                       UseARPCache useCache) {
  if (address == kBroadcastIP) return MACAddress(kBroadcastMAC);
  if (IsMulticast(address)) return MulticastMAC(address);
  if (address == IPv4Address()) return boost::none;  // resolve fails it
  return resolve_quickly(in, getNextHop(in, address), useCache);
}

boost::optional<MACAddress> ARPProtocol::resolve_quickly(Internal in, const IPv4Address& nextHop,
                                                         UseARPCache useCache) {
  if (useCache == UseARPCache::Yes) {
    if (const auto cached = mCache.lookup(nextHop)) return cached;
  }
  const std::uint8_t first = nextHop.bytes()[0];
  // 0/8 ("this network") and 127/8 (loopback) are never on the wire (RFC 1122 §3.2.1.3).
  if (first == 0 || first == 127) {
    FV_LOG(WARNING) << "ARPProtocol:" << __LINE__ << ": throw InvalidDestination(" << nextHop << ")";
    throw InvalidDestination(nextHop);
  }
  if (nextHop == getLocalIP(in)) return getLocalMAC(in);
  if (nextHop == kBroadcastIP) return kBroadcastMAC;
  if (IsMulticast(nextHop)) return MulticastMAC(nextHop);
  return boost::none;
}

LogLimiter& ARPProtocol::GetRefusalLog() {
  static LogLimiter limiter;
  return limiter;
}

void ARPProtocol::logRefusal(const IPv4Address& nextHop, Pending::Admission admission) const {
  if (!LogLimiter::Allow(GetRefusalLog())) return;
  const Pending::Counters& counted = mWaiters.counters();
  if (admission == Pending::Admission::TableFull) {
    FV_LOG(WARNING) << "ARP: not resolving " << nextHop << ": " << mWaiters.size()
                    << " next hops are being resolved, the most at once (" << counted.mRefusedAddresses
                    << " resolutions refused so far)";
  } else {
    FV_LOG(WARNING) << "ARP: dropped a frame for " << nextHop << ": " << mWaiters.queuedBytes(nextHop)
                    << " bytes wait for it, " << mWaiters.queuedFrames() << " frames for all next hops ("
                    << counted.mRefusedFrames << " frames dropped so far)";
  }
}

void ARPProtocol::resolve_attempt(Internal in, const IPv4Address& nextHop, int attempt) {
  if (!mWaiters.has(nextHop)) return;
  const int retries = getMaxRetryCount(in);
  if (attempt >= retries) {
    std::list<Callback> waiting = mWaiters.take(nextHop);
    CallAll(in, waiting,
            [&nextHop] { return MakeExceptionalFuture<MACAddress>(std::make_exception_ptr(ARPTimeout(nextHop))); });
    return;
  }
  FV_LOG(INFO) << "ARP  " << nextHop << " " << attempt + 1 << "/" << retries;
  broadcast(in, MakeARPRequest(getLocalMAC(in), getLocalIP(in), nextHop));
  const std::weak_ptr<bool> alive = mAlive;
  mResolutionClock->runAt(mResolutionClock->now() + getRetryInterval(in), [this, alive, nextHop, attempt](Internal i) {
    if (alive.lock()) resolve_attempt(i, nextHop, attempt + 1);
  });
}

void ARPProtocol::broadcast(Internal in, const ARPHeader& message) {
  Packet packet = PacketOf(message);
  mEthernet.sendBroadcast(in, packet, *this);
}

// An ARP announcement (RFC 5227 §3): a request with our address as both sender and target and
// no target MAC. No probes (§2.1) precede it: address conflicts are not detected.
void ARPProtocol::sendGratuitousARPRequest(Internal in) {
  broadcast(in, MakeGratuitousARPRequest(getLocalMAC(in), getLocalIP(in)));
}

// The reply form of a gratuitous ARP (RFC 5944 §4.6): target MAC and address are our own.
void ARPProtocol::sendGratuitousARPReply(Internal in) {
  broadcast(in, MakeGratuitousARPReply(getLocalMAC(in), getLocalIP(in)));
}

void ARPProtocol::cleanup_arp_cache(Internal in) {
  // Cache validation by time-out (RFC 1122 §2.3.2.1): an entry expired but used since is resolved
  // anew by a broadcast request, one unused since it expired goes at the following sweep.
  std::vector<IPv4Address> toRefresh;
  mCache.cleanup(ARPCache::Clock::now(), toRefresh);
  const std::weak_ptr<bool> alive = mAlive;
  for (const IPv4Address& address : toRefresh) {
    resolve(in, address, UseARPCache::No, [this, alive, address](Internal, std::future<MACAddress> result) {
      if (!alive.lock()) return;
      try {
        const MACAddress mac = result.get();
        mCache.insert(address, mac, ARPCache::Clock::now());
      } catch (...) {
        mCache.remove(address);
      }
    });
  }
}

void ARPProtocol::enter_cleanup_arp_cache_loop(Internal in) {
  cleanup_arp_cache(in);
  const Scheduler& scheduler = mStack.getScheduler();
  if (scheduler.stopped()) return;
  const std::weak_ptr<bool> alive = mAlive;
  scheduler.scheduleImpl(
      [this, alive](Internal i) {
        if (alive.lock()) enter_cleanup_arp_cache_loop(i);
      },
      std::chrono::steady_clock::now() + CleanupInterval);
}

void ARP(Internal in, ARPProtocol& arp, const IPv4Address& address, UseARPCache useCache,
         const ARPProtocol::Callback& callback) {
  ARPProtocol::Callback copy = callback;
  arp.resolve(in, address, useCache, std::move(copy));
}

void ARP(Internal in, IPv4Protocol& ipv4, const IPv4Address& address, UseARPCache useCache,
         const ARPProtocol::Callback& callback) {
  auto& arp = const_cast<ARPProtocol&>(ipv4.mStack.getProtocol<ARPProtocol>(in));
  arp.resolve(in, address, useCache, callback);
}

}  // namespace Stack
}  // namespace Calverin
