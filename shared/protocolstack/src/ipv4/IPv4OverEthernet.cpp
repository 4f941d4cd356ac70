/*
 * Carries IPv4 over an Ethernet protocol. Opening a session maps the destination to a MAC address:
 * broadcast and multicast directly, unicast through the ARP protocol, which is fetched from the
 * stack on first use. An Ethernet session to that MAC is then placed under the new IPv4 session.
 * Raw datagrams take their destination from the header, use a matching ARP cache entry if there is
 * one, and otherwise send once resolution finishes. Failures reach callbacks as exceptional
 * futures. The largest datagram is the lower session's limit less the Ethernet and VLAN headers.
 */
#include <Calverin/Stack/IPv4OverEthernet.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {
const MACAddress kBroadcastMAC({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
const IPv4Address kBroadcastIP(255, 255, 255, 255);
}  // namespace

std::shared_ptr<IPv4Protocol> IPv4Protocol::Create(Internal in, EthernetProtocol& lower) {
  return std::make_shared<IPv4OverEthernet>(in, lower);
}

IPv4OverEthernet::IPv4OverEthernet(Internal in, EthernetProtocol& ethernet)
    : IPv4Protocol(in, ethernet), mEthernet(ethernet) {}

IPv4OverEthernet::~IPv4OverEthernet() = default;

Protocol& IPv4OverEthernet::getLLP() { return mEthernet; }
const Protocol& IPv4OverEthernet::getLLP() const { return mEthernet; }

ARPProtocol& IPv4OverEthernet::getARP(Internal in) {
  // The ARP protocol is looked up once and cached, so it must be on the stack by the first call.
  if (!mARP) mARP = const_cast<ARPProtocol*>(&mStack.getProtocol<ARPProtocol>(in));
  return *mARP;
}

std::size_t IPv4OverEthernet::do_getMaxDatagramLength(Internal in) {
  // With a limit of 1518 and one VLAN tag: 1518 − (14 + 4) = 1500. A negative result is clamped to
  // 0.
  const int mdl = mEthernet.getLowerSession().getMDL(in) - static_cast<int>(14 + 4 * mEthernet.getVLANCount());
  return mdl > 0 ? static_cast<std::size_t>(mdl) : 0;
}

void IPv4OverEthernet::send(Internal in, Packet& packet, const MACAddress& mac) {
  mEthernet.send(in, packet, mac, EtherType::IPv4());
}

void IPv4OverEthernet::do_sendRaw(Internal in, Packet& packet) {
  // Twenty bytes are needed to read the destination at bytes 16–19.
  if (packet.size() < sizeof(IPv4Header)) throw std::invalid_argument("IPv4OverEthernet::sendRaw: no IPv4 header");
  const IPv4Address destination(IPv4Address::Bytes{packet.data()[16], packet.data()[17], packet.data()[18],
                                                   packet.data()[19]});
  // The first cache entry with a matching address is used, even if expired.
  for (ARPCacheEntry& entry : getARP(in).getCache().getEntries()) {
    if (entry.ip != destination) continue;
    // An expired entry still serves the send, but is marked as used.
    if (entry.state == ARPCacheEntry::Expired) entry.state = ARPCacheEntry::ExpiredButUsed;
    return send(in, packet, entry.mac);
  }
  auto logFailure = [destination](const char* reason) {
    FV_LOG(WARNING) << "IPv4OverEthernet::sendRaw: failed to resolve the destination " << destination
                    << ". Reason: " << reason;
  };
  // The lambda holds its own Packet object, because it may run after this call returns. It is
  // mutable because send takes a non-const packet.
  ResolveCallback sendOnceResolved = [this, packet, logFailure](Internal i, std::future<MACAddress> result) mutable {
    try {
      const MACAddress mac = result.get();
      send(i, packet, mac);
    } catch (const ARPResolutionRefused&) {
      // Dropped for want of room behind the next hop: the ARP layer counts and logs those.
    } catch (const std::exception& e) {
      logFailure(e.what());
    } catch (...) {
      logFailure("anonymous exception.");
    }
  };
  // The packet's size is passed to the ARP layer along with the request.
  const std::size_t frameBytes = packet.size();
  try {
    getARP(in).resolve(in, destination, UseARPCache::Yes, sendOnceResolved, frameBytes);
  } catch (...) {
    // A failure to start resolving goes through the same callback, so it is logged like a late
    // failure.
    sendOnceResolved(in, MakeExceptionalFuture<MACAddress>(std::current_exception()));
  }
}

void IPv4OverEthernet::do_resolve(Internal in, const IPv4Address& address, bool useCache, ResolveCallback callback) {
  try {
    // Errors from starting ARP reach the callback rather than the caller.
    ARP(in, getARP(in), address, useCache ? UseARPCache::Yes : UseARPCache::No, callback);
  } catch (...) {
    callback(in, MakeExceptionalFuture<MACAddress>(std::current_exception()));
  }
}

void IPv4OverEthernet::openSessionImpl(Internal in, const IPv4SessionConfig& config, const MACAddress& mac,
                                       const OpenCallback& callback) {
  IPv4Session* session = nullptr;
  try {
    // If opening either layer throws, the callback gets the exception. The success call stays
    // outside the try, so a throw from the callback is not reported a second time.
    Session& lower = mEthernet.openSession(in, *this, mac);
    session = &openSessionUsingLLS(in, lower, config);
  } catch (...) {
    return callback(in, MakeExceptionalFuture<IPv4Session&>(std::current_exception()));
  }
  callback(in, MakeReadyReferenceFuture(*session));
}

void IPv4OverEthernet::do_openSession(Internal in, const IPv4SessionConfig& config, const OpenCallback& callback) {
  const IPv4Address destination = config.mHeader.getDestination();
  // Broadcast and multicast destinations map to their MAC address without ARP (RFC 1112 §6.4).
  if (destination == kBroadcastIP) {
    IPv4Session& session = openBroadcastSession(in, config.mHeader.getProtocol(), config.mHeader.typeOfService);
    return callback(in, MakeReadyReferenceFuture(session));
  }
  if (IsMulticast(destination)) {
    IPv4Session& session =
        openMulticastSession(in, config.mHeader.getProtocol(), destination, config.mHeader.typeOfService);
    return callback(in, MakeReadyReferenceFuture(session));
  }
  try {
    // A cached next hop (every flow to a known peer) opens at once, without a ready future.
    ARPProtocol& arp = getARP(in);
    // A cached address opens the session synchronously, within this call.
    if (const auto mac = arp.resolveAtOnce(in, destination, UseARPCache::Yes))
      return openSessionImpl(in, config, *mac, callback);
    ARP(in, arp, destination, UseARPCache::Yes,
        [this, config, callback](Internal i, std::future<MACAddress> result) {
          MACAddress mac;
          try {
            mac = result.get();
          } catch (...) {
            // A failed resolution ends here, before any Ethernet session is opened.
            return callback(i, MakeExceptionalFuture<IPv4Session&>(std::current_exception()));
          }
          openSessionImpl(i, config, mac, callback);
        });
  } catch (...) {
    // A throw from resolveAtOnce or from starting ARP is turned into an exceptional future.
    callback(in, MakeExceptionalFuture<IPv4Session&>(std::current_exception()));
  }
}

IPv4Session* IPv4OverEthernet::do_openSessionAtOnce(Internal in, const IPv4SessionConfig& config) {
  const IPv4Address destination = config.mHeader.getDestination();
  // nullptr means the caller must fall back to do_openSession.
  if (destination == kBroadcastIP || IsMulticast(destination)) return nullptr;  // do_openSession's own ways
  const auto mac = getARP(in).resolveAtOnce(in, destination, UseARPCache::Yes);
  // An uncached address returns nullptr without starting a resolution.
  if (!mac) return nullptr;
  // Unlike openSessionImpl, exceptions from opening propagate to the caller here.
  Session& lower = mEthernet.openSession(in, *this, *mac);
  return &openSessionUsingLLS(in, lower, config);
}

IPv4Session& IPv4OverEthernet::do_openBroadcastSession(Internal in, IPProtNum protocol, unsigned char tos) {
  Session& lower = mEthernet.openSession(in, *this, kBroadcastMAC);
  // The session's local address is the protocol's own, and its remote is the broadcast address.
  return openSessionUsingLLS(in, lower, IPv4SessionConfig::Make(protocol, getAddress(in), kBroadcastIP, tos));
}

IPv4Session& IPv4OverEthernet::do_openMulticastSession(Internal in, IPProtNum protocol, const IPv4Address& group,
                                                       unsigned char tos) {
  // Callers pass only groups; anything else must not become one.
  if (!IsMulticast(group)) throw std::invalid_argument("multicastIP.isMulticast()");
  // The Ethernet session goes to the MAC address that MulticastMAC gives for the group.
  Session& lower = mEthernet.openSession(in, *this, MulticastMAC(group));
  return openSessionUsingLLS(in, lower, IPv4SessionConfig::Make(protocol, getAddress(in), group, tos));
}

}  // namespace Stack
}  // namespace Calverin
