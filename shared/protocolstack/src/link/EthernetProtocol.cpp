/*
 * Implements the Ethernet layer: it frames outgoing packets with up to MaxVLANCount stacked VLAN
 * tags and dispatches incoming frames to sessions keyed by source MAC and EtherType. The VLAN
 * count selects a template instantiation in both directions. updateVLANConfig rebuilds the header
 * template and installs the matching do_pop<N>, and send picks sendImpl<N>, so tags must be added
 * through addVLANTag for receive and send to agree. An incoming frame goes to an existing session
 * when its key matches. Otherwise, a frame addressed to us or to a group, for a registered
 * EtherType that its screen accepts, gets a new session, or a shared group session for group
 * frames. Sessions dropped from the table are held until a later scheduler turn.
 */
#include <Calverin/Stack/EthernetProtocol.h>

#include <Calverin/BigEndian.h>
#include <Calverin/Stack/EthernetSession.h>
#include <Calverin/Stack/IdleEviction.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/Session.h>

#include <cstring>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Calverin {
namespace Stack {

namespace {

// Tag protocol identifiers: 0x8100 marks a customer (802.1Q) tag and 0x88A8 a service (802.1ad)
// tag.
constexpr std::uint16_t kTPIDInner = 0x8100;
constexpr std::uint16_t kTPIDOuter = 0x88A8;
const MACAddress kBroadcast({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});

// The lower layer must itself be a Session, because every frame goes out through its push;
// otherwise construction throws.
Session& LowerSessionOf(Protocol& lower) {
  if (auto* session = dynamic_cast<Session*>(&lower)) return *session;
  throw std::invalid_argument("The Ethernet layer needs a lower layer that is its own session");
}

std::string InvalidCount(unsigned count) { return "Invalid vlan count: " + std::to_string(count); }

}  // namespace

constexpr std::uint16_t EthernetProtocol::MaxVLANCount;
constexpr std::size_t EthernetProtocol::MaxSessions;

EthernetProtocol::EthernetProtocol(Internal internal, Protocol& lower)
    : Protocol(lower.mStack, PopFunction()), mLowerLayer(lower), mLowerSession(LowerSessionOf(lower)) {
  // Installs the untagged handler first; updateVLANConfig below replaces it with the one for the
  // current tag count.
  setPopFunction([this](Internal in, Session& s, const ReceivedData& d) { do_pop<0>(in, s, d); });
  updateVLANConfig(internal);
}

EthernetProtocol::~EthernetProtocol() = default;

void EthernetProtocol::registerProtocol(Internal, EtherType type, Protocol& upper) {
  // The first use of a type inserts an empty slot, so only a slot that is already filled counts as
  // a duplicate.
  auto& slot = mRegistry[type];
  if (slot) CALVERIN_STACK_THROW0(ProtocolStack::ProtocolAlreadyRegistered);
  slot = &upper;
}

boost::optional<EtherType> EthernetProtocol::findEtherType(const Protocol& upper) const {
  // The registry maps EtherType to protocol, so this reverse lookup walks every entry and returns
  // the first match.
  for (const auto& entry : mRegistry)
    if (entry.second == &upper) return entry.first;
  return boost::none;
}

void EthernetProtocol::addVLANTag(Internal internal, VLANData tag) {
  // The check comes before the write, so the write index is at most MaxVLANCount - 1.
  if (mVLANCount >= MaxVLANCount) throw std::runtime_error("Exceeded max vlan count");
  mVLANTags[mVLANCount++] = tag;
  updateVLANConfig(internal);
}

void EthernetProtocol::updateVLANConfig(Internal internal) {
  // Maps the runtime count onto a compile-time N, so header length and tag offsets become
  // constants; a count above 4 throws.
  switch (mVLANCount) {
    case 0: return updateVLANConfigImpl<0>(internal);
    case 1: return updateVLANConfigImpl<1>(internal);
    case 2: return updateVLANConfigImpl<2>(internal);
    case 3: return updateVLANConfigImpl<3>(internal);
    case 4: return updateVLANConfigImpl<4>(internal);
    default: throw std::runtime_error(InvalidCount(mVLANCount));
  }
}

template <unsigned N>
void EthernetProtocol::updateVLANConfigImpl(Internal) {
  // Zeroing clears tags left by a previous configuration; the MAC and EtherType bytes are
  // overwritten on every send.
  mHeaderTemplate.fill(0);
  for (unsigned i = 0; i < N; ++i) {
    // Stacked tags (IEEE 802.1ad): outer tags are S-tags (0x88A8), the innermost one a C-tag
    // (0x8100, IEEE 802.1Q).
    const std::uint16_t tpid = htons(i + 1 < N ? kTPIDOuter : kTPIDInner);
    // Example with N = 2: the S-tag TPID sits at bytes 12..13 and its TCI at 14..15, the C-tag at
    // 16..19, and the EtherType goes at H - 2 = 20.
    const std::uint16_t tci = mVLANTags[i].getValue();
    std::memcpy(mHeaderTemplate.data() + 12 + 4 * i, &tpid, 2);
    std::memcpy(mHeaderTemplate.data() + 14 + 4 * i, &tci, 2);
  }
  // From now on, receive expects exactly N tags at the fixed offsets.
  setPopFunction([this](Internal in, Session& s, const ReceivedData& d) { do_pop<N>(in, s, d); });
}

template <unsigned N>
void EthernetProtocol::do_pop(Internal internal, Session&, const ReceivedData& received) {
  constexpr std::size_t H = 14 + 4 * N;
  const ReceivedBytes& frame = GetReceivedBytes(received);
  const std::uint8_t* f = frame.data;
  // Frames shorter than the header for N tags are dropped silently.
  if (frame.length < H) return;
  // A single tag must be a C-tag.
  if (N == 1 && Read16(f + 12) != kTPIDInner) return;
  // Outer tags may carry either TPID, as older Q-in-Q equipment sends 0x8100 throughout; the
  // innermost must be a C-tag.
  if (N >= 2) {
    for (unsigned i = 0; i + 1 < N; ++i) {
      const std::uint16_t tpid = Read16(f + 12 + 4 * i);
      if (tpid != kTPIDInner && tpid != kTPIDOuter) return;
    }
    if (Read16(f + 12 + 4 * (N - 1)) != kTPIDInner) return;
  }
  for (unsigned i = 0; i < N; ++i)  // priority and drop eligibility are not compared
    if ((Read16(f + 14 + 4 * i) & 0x0fff) != mVLANTags[i].getVLANId()) return;

  // The key is built from the source MAC (bytes 6..11) and the EtherType field at H - 2, after any
  // tags.
  const EthernetSessionKey key(f + 6, f + H - 2);
  auto it = mSessions.find(key);
  if (it != mSessions.end()) {
    // The shared_ptr copy keeps the session alive even if delivery closes it and removes it from
    // the table.
    const std::shared_ptr<EthernetSession> session = it->second;
    return deliver(internal, *session, f + H, frame.length - H, received);
  }
  // A unicast frame opens a session only when it is addressed to the local MAC, which an
  // unset (null) local MAC never is.
  // The I/G bit, the first transmitted bit of the destination, marks group (multicast and
  // broadcast) addresses.
  const bool groupDestination = f[0] & 1;
  if (!groupDestination && (mLocalMAC == MACAddress() || std::memcmp(f, mLocalMAC.data(), 6) != 0)) return;
  // Our own frames coming back, or another station with our MAC, open nothing.
  if (std::memcmp(f + 6, mLocalMAC.data(), 6) == 0) return;
  const EtherType type = key.getEtherType();
  const auto registered = mRegistry.find(type);
  // Frames for an EtherType with no registered protocol are dropped.
  if (registered == mRegistry.end() || !registered->second) return;
  Protocol& upper = *registered->second;
  const ReceivedBytes payload(f + H, frame.length - H, frame.receiveTime);
  // Broadcasts for other hosts end here, without a session made and dropped for each.
  if (upper.mScreenFunction && !upper.mScreenFunction(internal, payload)) return;
  // What every host on the link hears (router advertisements, queries) goes up on one shared
  // session when the upper layer needs none of its own for it.
  if (groupDestination) {
    // The shared session is used only when a check is set for this EtherType and accepts the
    // payload; otherwise a group frame opens a normal per-sender session.
    const auto receiver = mGroupReceivers.find(type);
    if (receiver != mGroupReceivers.end() && receiver->second.check && receiver->second.check(payload))
      return deliver(internal, groupSession(internal, receiver->second, upper, type), f + H, frame.length - H,
                     received);
  }
  // At the cap, idle sessions (up to MaxSessions / 8) are closed first; if none are idle, the
  // table still grows past MaxSessions.
  if (mSessions.size() >= MaxSessions) evictIdleSessions(internal);
  const auto session = createSessionImpl(internal, upper, type, key.getPeer());
  addSession(internal, key, session);
  deliver(internal, *session, f + H, frame.length - H, received);
}

void EthernetProtocol::deliver(Internal internal, EthernetSession& session, const std::uint8_t* payload,
                               std::size_t length, const ReceivedData& received) {
  // Stamps a counter that rises on every delivery rather than a time, so larger values mean more
  // recent use.
  session.mLastActivity = ++mActivity;
  const ReceivedBytes up(payload, length, GetReceivedBytes(received).receiveTime);
  session.getUpperProtocol().mPopFunction(internal, session, up);
}

void EthernetProtocol::setGroupPayloadCheck(Internal, EtherType type, GroupPayloadCheck check) {
  mGroupReceivers[type].check = check;
}

EthernetSession& EthernetProtocol::groupSession(Internal internal, GroupReceiver& receiver, Protocol& upper,
                                                EtherType type) {
  // The group session is recreated when none exists yet or when its upper protocol differs from
  // the one now registered.
  if (!receiver.session || &receiver.session->getUpperProtocol() != &upper) {
    receiver.session = createSessionImpl(internal, upper, type, kBroadcast);
    // Never closed and never in the table; nor in the lower session's set, whose close would
    // wait for it.
    receiver.session->setCloseFunction(Session::CloseFunction());
    mLowerSession.removeHigherLayerSession(*receiver.session);
  }
  return *receiver.session;
}

void EthernetProtocol::evictIdleSessions(Internal internal) {
  // Sessions with higher-layer sessions are in use; those go when the layers above close them.
  const auto idle = CollectIdleSessions(mSessions, MaxSessions / 8, [](const EthernetSession& s) { return !s.hasHLS(); });
  for (const auto& session : idle) session->close(internal);
}

void EthernetProtocol::setLocalMAC(Internal, const MACAddress& mac) {
  // The all-zero MAC stands for unset, which do_pop relies on so that no unicast session opens
  // without a local MAC.
  if (mac == MACAddress()) throw std::invalid_argument("Invalid local MAC: 00:00:00:00:00:00");
  mLocalMAC = mac;
}

void EthernetProtocol::setLocalMAC(External, const MACAddress& mac) {
  const Scheduler& scheduler = mStack.getScheduler();
  // Checks run on the caller's thread so that errors throw here; the set itself runs on the
  // scheduler, and its result is not waited for.
  if (scheduler.stopped()) throw Scheduler::Stopped();
  if (mac == MACAddress()) throw std::invalid_argument("Invalid local MAC: 00:00:00:00:00:00");
  scheduler.do_dispatch([this, mac](Internal in) { setLocalMAC(in, mac); });
}

MACAddress EthernetProtocol::getLocalMAC(External) const {
  const Scheduler& scheduler = mStack.getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  // Blocks until the scheduler runs the internal getter, then returns its value.
  return scheduler.do_dispatch([this](Internal in) { return getLocalMAC(in); }).get();
}

Session& EthernetProtocol::openSession(Internal internal, Protocol& upper, const MACAddress& peer) {
  const auto type = findEtherType(upper);
  // Only protocols registered through registerProtocol can open sessions.
  if (!type) throw std::runtime_error("ProtocolNotRegistered");
  const EthernetSessionKey key(peer, *type);
  // Returns the existing session for the same peer and type, so repeated opens share one session.
  if (auto* existing = findSession(internal, key)) return *existing;
  auto session = createSessionImpl(internal, upper, *type, peer);
  addSession(internal, session->getKey(), session);
  return *session;
}

template <unsigned N>
void EthernetProtocol::sendImpl(Internal internal, Packet& packet, const MACAddress& destination, EtherType type) {
  constexpr std::size_t H = 14 + 4 * N;
  std::uint8_t* at = packet.prepend(H);
  // Copies the tags from the template first, then overwrites the MAC fields and the EtherType
  // slot.
  std::memcpy(at, mHeaderTemplate.data(), H);
  std::memcpy(at, destination.data(), 6);
  // An unset local MAC goes out as all zeros.
  std::memcpy(at + 6, mLocalMAC.data(), 6);
  const std::uint16_t t = type.getValue();
  std::memcpy(at + H - 2, &t, 2);
  sendRaw(internal, packet);
}

void EthernetProtocol::send(Internal internal, Packet& packet, const MACAddress& destination, EtherType type) {
  switch (mVLANCount) {
    case 0: return sendImpl<0>(internal, packet, destination, type);
    case 1: return sendImpl<1>(internal, packet, destination, type);
    case 2: return sendImpl<2>(internal, packet, destination, type);
    case 3: return sendImpl<3>(internal, packet, destination, type);
    case 4: return sendImpl<4>(internal, packet, destination, type);
    default: throw std::runtime_error(InvalidCount(mVLANCount));
  }
}

void EthernetProtocol::sendRaw(Internal internal, Packet& packet) { mLowerSession.push(internal, packet); }

void EthernetProtocol::sendBroadcast(Internal internal, Packet& packet, Protocol& upper) {
  // Reuses or creates the broadcast session for upper's EtherType, so one protocol's broadcasts
  // all share a session.
  openSession(internal, upper, kBroadcast).push(internal, packet);
}

void EthernetProtocol::addSession(Internal, EthernetSessionKey key, std::shared_ptr<EthernetSession> session) {
  // Replaces any session already stored under the key.
  mSessions[key] = std::move(session);
}

void EthernetProtocol::removeSession(Internal, EthernetSessionKey key) noexcept {
  std::shared_ptr<EthernetSession> session;
  const auto it = mSessions.find(key);
  if (it == mSessions.end()) return;
  // Moved out before the erase so that the session outlives its table entry.
  session = std::move(it->second);
  mSessions.erase(it);
  // The caller may still be running inside the session: let it go on a later turn.
  try {
    // The dispatched lambda holds the last reference and releases it when it runs; with a stopped
    // scheduler, or on any error (swallowed because the function is noexcept), it is released at
    // return.
    const Scheduler& scheduler = mStack.getScheduler();
    if (!scheduler.stopped()) scheduler.dispatchImpl([session](Internal) {});
  } catch (...) {
  }
}

std::shared_ptr<EthernetSession> EthernetProtocol::createSessionImpl(Internal internal, Protocol& upper,
                                                                     EtherType type, const MACAddress& peer) {
  const EthernetSessionConfig config{mLocalMAC, peer, type};
  return std::make_shared<EthernetSession>(internal, *this, upper, mLowerSession, config);
}

EthernetSession* EthernetProtocol::findSession(Internal, EthernetSessionKey key) const {
  const auto it = mSessions.find(key);
  return it == mSessions.end() ? nullptr : it->second.get();
}

// The search starts below `layer`, not at it, and walks getLLP until a layer is its own lower
// layer, returning null when no Ethernet layer is found.
EthernetProtocol* FindEthernetBelow(const Protocol& layer) {
  const Protocol* current = &layer;
  for (;;) {
    const Protocol* below = &current->getLLP();
    if (below == current) return nullptr;
    if (const auto* ethernet = dynamic_cast<const EthernetProtocol*>(below))
      return const_cast<EthernetProtocol*>(ethernet);
    current = below;
  }
}

Session& OpenEthernetSession(Internal internal, EthernetProtocol& ethernet, Protocol& upper, const MACAddress& peer) {
  return ethernet.openSession(internal, upper, peer);
}

}  // namespace Stack
}  // namespace Calverin
