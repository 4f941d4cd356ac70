// The IPv6 layer as a whole: construction, its address sets, source selection and the
// on-link test.
#include <Calverin/Stack/IPv6Protocol.h>

#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/ICMPv6SubProtocolDecoder.h>
#include <Calverin/Stack/ICMPv6Type.h>
#include <Calverin/Stack/IPv6InterfaceId.h>
#include <Calverin/Stack/MLDMulticastListenerSession.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/TaskClock.h>

#include "ipv6/IPv6Log.h"

#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

const IPv6Address kAllNodes = IPv6Address::FromString("ff02::1");

// Steady-clock time is the base against which every lifetime and expiry here is compared, so
// wall-clock changes do not move them.
IPv6TimePoint Now() { return std::chrono::steady_clock::now(); }

// Without an Ethernet layer below, no MAC exists to form the link-local address, so construction
// fails with runtime_error.
const MACAddress& EthernetMAC(const Protocol& layer) {
  const EthernetProtocol* ethernet = FindEthernetBelow(layer);
  if (!ethernet) throw std::runtime_error("IPv6Protocol: no Ethernet layer below");
  return ethernet->getLocalMAC(Internal());
}

// The handler of the initial router solicitation, which nobody waits for.
void LogInitialSolicitation(Internal, std::future<void> outcome) {
  // This handler only logs. Each failure kind gets its own warning, and catch(...) ensures nothing
  // is rethrown from here.
  try {
    outcome.get();
  } catch (const IPv6Protocol::RouterSolicitiationTimeout&) {
    FV_LOG(WARNING) << "Initial router solicitation timed out.";
  } catch (const std::exception& e) {
    FV_LOG(WARNING) << "Initial router solicitation failed: " << e.what();
  } catch (...) {
    FV_LOG(WARNING) << "Initial router solicitation failed for unknown reason.";
  }
}

// The messages whose handlers in popICMP read only the packet: none answers through, keeps or
// builds on the session it came on.
bool TakesWithoutSession(const ReceivedData& data) {
  // Installed as the Ethernet layer's group payload check. A packet that is not ICMPv6, or whose
  // ICMPv6 message is incomplete, returns false.
  const IPv6Decoder decoder(data);
  if (decoder.getHlProtocol() != IPv6NextHeader::ICMPv6) return false;
  const ICMPv6MessageDecoder message(decoder);
  if (!message.isComplete()) return false;
  // Neighbor solicitations, whose handler answers over the incoming session, and echo and other
  // types fall to default and return false.
  switch (message.getType()) {
    case ICMPv6Type::MulticastListenerQuery:
    case ICMPv6Type::MulticastListenerReport:
    case ICMPv6Type::MulticastListenerDone:
    case ICMPv6Type::Version2MulticastListenerReport:
    case ICMPv6Type::RouterSolicitation:
    case ICMPv6Type::RouterAdvertisement:
    case ICMPv6Type::NeighborAdvertisement:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Multicast is ff00::/8 and only the first byte is tested, so ff02::1 is multicast and fe80::1 is
// not.
bool IsMulticast(const IPv6Address& address) { return address.bytes()[0] == 0xff; }

// RFC 2464 §7: 33-33 followed by the group's last 32 bits.
MACAddress MulticastMAC(const IPv6Address& group) {
  const auto& b = group.bytes();
  // Example: the solicited-node group ff02::1:ff33:4455 maps to 33-33-ff-33-44-55.
  return MACAddress({0x33, 0x33, b[12], b[13], b[14], b[15]});
}

// The steps run in order. The payload check is installed, the link-local address is derived from
// the MAC, and its solicited-node group is published. Only then is the first router solicitation
// scheduled. mAlive is the token that every step scheduled through runAt checks before running.
IPv6Protocol::IPv6Protocol(Internal in, Protocol& lowerLayer)
    : BasicProtocol(lowerLayer),
      mMLD(in, *this),
      mResolutionClock(std::make_shared<SchedulerClock>(mStack.getScheduler())),
      mAlive(std::make_shared<IPv6Protocol*>(this)) {
  // The check is installed only when the lower layer is itself Ethernet. EthernetMAC below still
  // looks for Ethernet through FindEthernetBelow.
  if (auto* ethernet = dynamic_cast<EthernetProtocol*>(&lowerLayer))
    ethernet->setGroupPayloadCheck(in, EtherType::IPv6(), &TakesWithoutSession);
  // During construction getLLP() is the base's: the lower layer given here.
  const IPv6Address linkLocal =
      IPv6InterfaceId::FromMAC(EthernetMAC(*this)).withPrefix(IPv6Address::FromString("fe80::"));
  // The link-local address is fe80::/64 with the modified EUI-64 interface identifier (RFC 4862
  // §5.3).
  mAddresses = IPv6InterfaceAddresses(linkLocal);
  publish_address_groups(in);
  sendRouterSolicitationDelayed(in, &LogInitialSolicitation);
}

// mAlive is reset first, so a step still queued through runAt finds its weak reference expired and
// does nothing. The sessions are released after that.
IPv6Protocol::~IPv6Protocol() {
  mAlive.reset();
  mLastSession.reset();
  mSessions.clear();
}

// Uses a temporary SchedulerClock over the stack's scheduler. runAt adds the liveness guard.
void IPv6Protocol::scheduleAt(Internal in, TimePoint when, Function<void(Internal)> step) {
  SchedulerClock clock(mStack.getScheduler());
  runAt(in, clock, when, std::move(step));
}

// Each step holds only a weak reference to mAlive, so a step that fires after destruction is
// skipped. Scheduler::Stopped is rethrown through CALVERIN_STACK_THROW0; other exceptions from the
// clock pass through.
void IPv6Protocol::runAt(Internal, TaskClock& clock, TimePoint when, Function<void(Internal)> step) {
  std::weak_ptr<IPv6Protocol*> alive = mAlive;
  try {
    clock.runAt(when, [alive, step](Internal in) {
      if (alive.lock()) step(in);
    });
  } catch (const Scheduler::Stopped&) {
    CALVERIN_STACK_THROW0(Scheduler::Stopped);
  }
}

std::future<void> IPv6Protocol::addManualAddress(Internal in, const IPv6Address& address,
                                                 unsigned char prefixLength) {
  // A length outside 1 to 128 is refused before anything changes. A length of 0 throws and leaves
  // the addresses and prefixes as they were.
  if (!IPv6Prefix::IsValidLength(prefixLength))
    throw std::invalid_argument("IPv6Protocol::addManualAddress: prefix length must lie between 1 and 128");
  mAddresses.insertManual(address, Now());
  publish_address_groups(in);
  // The prefix made of the address and its length becomes on-link and never expires.
  mPrefixList.set(IPv6Prefix(address, prefixLength), IPv6Never);
  // The returned future reports duplicate-address detection, run from the unspecified address.
  return performDAD(in, IPv6Address(), address);
}

void IPv6Protocol::removeManualAddress(Internal in, const IPv6Address& address) {
  // Only the address set changes; the on-link prefix added with the address stays in mPrefixList.
  mAddresses.getManual().remove(address);
  publish_address_groups(in);
}

void IPv6Protocol::clearManualAddresses(Internal in) {
  mAddresses.getManual().clear();
  publish_address_groups(in);
}

std::vector<IPv6InterfaceAddress> IPv6Protocol::getManualAddresses(Internal) {
  return mAddresses.getManual().getAddresses(Now());
}

std::future<void> IPv6Protocol::addDHCPAddress(Internal in, const IPv6Address& address,
                                               std::chrono::seconds preferredLifetime,
                                               std::chrono::seconds validLifetime) {
  // Lifetimes are passed as plain second counts. Unlike with a manual address, no on-link prefix
  // is added.
  mAddresses.getDHCP().insert(address, preferredLifetime.count(), validLifetime.count(), Now());
  publish_address_groups(in);
  return performDAD(in, IPv6Address(), address);
}

void IPv6Protocol::removeDHCPAddress(Internal in, const IPv6Address& address) {
  mAddresses.getDHCP().remove(address);
  publish_address_groups(in);
}

std::vector<IPv6InterfaceAddress> IPv6Protocol::getDHCPAddresses(Internal) const {
  return mAddresses.getDHCP().getAddresses(Now());
}

void IPv6Protocol::addStatelessAddress(Internal in, const IPv6Address& address,
                                       const RouterAdvertisementDecoder::PrefixInformation& prefixInformation) {
  // Stateless addresses (RFC 4862 §5.5.3), at most MaxAutoconfiguredEntries of them, are
  // preferred at once, without the duplicate-address detection §5.4 asks of every unicast
  // address. The prefix length is not checked against the 64-bit interface identifier, and the
  // lifetimes are taken as advertised, without §5.5.3's checks (a link-local prefix, a preferred
  // lifetime above the valid one, the two-hour rule for a known address).
  IPv6AddressGroup& stateless = mAddresses.getStateless();
  const IPv6TimePoint now = Now();
  // A full set is swept of invalid records only when a new address arrives. An address already
  // present is refreshed even when the set is full.
  if (!stateless.contains(address) && stateless.size() >= MaxAutoconfiguredEntries) {
    stateless.removeInvalid(now);
    if (stateless.size() >= MaxAutoconfiguredEntries)
      return warn_autoconfiguration_full(mStatelessFullWarned, "stateless addresses");
  }
  const IPv6InterfaceAddress& record = stateless.insert(
      address, prefixInformation.getPreferredLifetime(), prefixInformation.getValidLifetime(), now);
  // Set to preferred directly after the insert, so the address can serve as a source at once.
  record.mState = IPv6AddressState::Preferred;
  publish_address_groups(in);
  // Runs after publishing, so the solicited-node MAC group is announced before the MLD join.
  joinSolicitedNodeGroup(in, address);
}

std::vector<IPv6InterfaceAddress> IPv6Protocol::getStatelessAddresses(Internal) const {
  return mAddresses.getStateless().getAddresses(Now());
}

IPv6InterfaceAddress IPv6Protocol::getLinkLocalIP(Internal) const { return mAddresses.getLinkLocal(); }

const IPv6Address& IPv6Protocol::getLinkLocalAddress() const { return mAddresses.getLinkLocal().mAddress; }

bool IPv6Protocol::hasAddress(Internal in, const IPv6Address& address) { return isOwnAddress(in, address); }

bool IPv6Protocol::isOwnAddress(Internal, const IPv6Address& address) const {
  return mAddresses.find(address, Now()) != nullptr;
}

// Read from the stack's Ethernet protocol, not from the lower layer given at construction.
MACAddress IPv6Protocol::getLocalMAC(Internal in) const { return mStack.getProtocol<EthernetProtocol>(in).getLocalMAC(in); }

std::chrono::milliseconds IPv6Protocol::getReachableTime(Internal) const { return mReachableTime; }
void IPv6Protocol::setReachableTime(Internal, std::chrono::milliseconds time) { mReachableTime = time; }
std::chrono::milliseconds IPv6Protocol::getRetransTime(Internal) const { return mRetransTime; }
void IPv6Protocol::setRetransTime(Internal, std::chrono::milliseconds time) { mRetransTime = time; }

IPv6Address IPv6Protocol::selectSourceIP(Internal, const IPv6Address& destination) const {
  return mAddresses.selectSourceIPImpl(destination, mPrefixList, Now());
}

boost::optional<IPv6Prefix> IPv6Protocol::performLongestPrefixMatch(Internal, const IPv6Address& address) const {
  // As a side effect, this lookup drops expired prefixes from the list.
  return mPrefixList.performLongestPrefixMatch(address, Now());
}

bool IPv6Protocol::isOnLink(Internal in, const IPv6Address& address) const {
  const auto& b = address.bytes();
  // On link (RFC 4861 §5.2): link-local addresses, our own and those inside an on-link prefix,
  // advertised or configured; everything else goes through a router.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;
  // The fe80::/10 test above requires first byte fe and top bits 10 in the second byte: fe80:: and
  // febf:: pass, fec0:: does not. Own addresses, and those inside an unexpired prefix, are also
  // on-link.
  return isOwnAddress(in, address) || performLongestPrefixMatch(in, address);
}

void IPv6Protocol::setOnLinkPrefix(Internal, const IPv6Prefix& prefix, IPv6TimePoint validUntil) {
  mPrefixList.set(prefix, validUntil);
}

void IPv6Protocol::learnOnLinkPrefix(Internal, const IPv6Prefix& prefix, IPv6TimePoint validUntil) {
  // A refused prefix leaves the list unchanged and triggers the one-shot warning.
  if (!mPrefixList.learn(prefix, validUntil, MaxAutoconfiguredEntries, Now()))
    warn_autoconfiguration_full(mPrefixesFullWarned, "on-link prefixes");
}

// The flag makes the warning one-shot: once it is set, every later call returns at once.
void IPv6Protocol::warn_autoconfiguration_full(bool& warned, const char* what) {
  if (warned) return;
  warned = true;
  IPV6_LOG(WARNING) << "Router advertisements reached the bound of " << MaxAutoconfiguredEntries << " " << what
                    << " on this port; new prefixes are ignored until entries expire.";
}

void IPv6Protocol::setManualRouter(Internal, const IPv6Address& router) { mManualRouter = router; }

boost::optional<IPv6Address> IPv6Protocol::getManualRouter(Internal) const { return mManualRouter; }

// The all-nodes group is always heard, whatever MLD has joined; any other group depends on MLD.
bool IPv6Protocol::isListeningTo(Internal in, const IPv6Address& group) const {
  return group == kAllNodes || mMLD.isListeningTo(in, group);
}

// Recomputes every solicited-node MAC group, from the link-local address and each manual, DHCP and
// stateless address. The listener is told only the difference from the previous set. Addresses
// sharing their last 24 bits share one group, so removing one leaves the group joined while
// another remains.
void IPv6Protocol::publish_address_groups(Internal) {
  std::set<MACAddress> groups{MulticastMAC(getLinkLocalAddress().getSolicitedNodeMulticast())};
  for (const IPv6AddressGroup* set : {&mAddresses.getManual(), &mAddresses.getDHCP(), &mAddresses.getStateless()})
    for (const IPv6InterfaceAddress& record : set->getRecords())
      groups.insert(MulticastMAC(record.mAddress.getSolicitedNodeMulticast()));
  ProtocolStack::Listener* listener = mStack.mListener;
  if (listener) {
    for (const MACAddress& group : groups)
      if (!mAddressGroups.count(group)) listener->onJoinedLinkGroup(group);
    for (const MACAddress& group : mAddressGroups)
      if (!groups.count(group)) listener->onLeftLinkGroup(group);
  }
  // Stored even without a listener, so the next call compares against the current set.
  mAddressGroups.swap(groups);
}

// The solicited-node group (RFC 4291 §2.7.1) is joined by MLDv2 as EXCLUDE {}, listening to
// every source.
void IPv6Protocol::joinSolicitedNodeGroup(Internal in, const IPv6Address& address) {
  MLDMulticastListenerSession& listener =
      OpenMLDMulticastListenerSession(in, mMLD, MLDVersion::MLDv2, address.getSolicitedNodeMulticast(), true);
  listener.IPv6MulticastListen(in, MLDv2FilterMode::Exclude, {});
}

}  // namespace Stack
}  // namespace Calverin
