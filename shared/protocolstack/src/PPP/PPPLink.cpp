/*
 * Runs the PPP link over one PPPoE session. start creates a fresh LCP and arms an establishment
 * timer, and startAuthenticationPhase, startNetworkPhase and networkOpened then move mPhase from 0
 * through 1 and 2 to 3. Incoming PPP frames reach do_pop, which splits off the two-byte protocol
 * field and hands the rest to the matching control protocol, to the upper IPv4 or IPv6 protocol
 * through a PPPSession, or back to the peer as an LCP Protocol-Reject. Start callbacks wait in
 * mStartCallbacks until networkOpened resolves them or the timer fails them.
 */
#include <Calverin/Stack/PPP/PPPLink.h>

#include <Calverin/LogLimiter.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/EthernetSession.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPSession.h>
#include <Calverin/Stack/PPP/PPPoESessionProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <sstream>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

// One limiter is shared by every PPPLink and created on first use, so a flood of short frames logs
// only as often as the limiter allows.
LogLimiter& ShortPacketLog() {
  static LogLimiter limiter;
  return limiter;
}

// Formats an id through the stream operator, so exception texts name it the same way the logs do.
std::string Printed(PPPProtocolId id) {
  std::ostringstream text;
  text << id;
  return text.str();
}

}  // namespace

// The IPv6 interface id is derived from the local MAC only when FindEthernetBelow finds an
// Ethernet protocol; otherwise mIPv6CP keeps the id it was built with.
PPPLink::PPPLink(Internal in, PPPoESessionProtocol& lower)
    : PPPProtocol(lower.mStack, [this](Internal i, Session& s, const ReceivedData& d) { do_pop(i, s, d); }),
      mLLP(lower) {
  if (const EthernetProtocol* ethernet = FindEthernetBelow(*this))
    mIPv6CP.mLocalInterfaceId = IPv6InterfaceId::FromMAC(ethernet->getLocalMAC(in));
}

PPPLink::~PPPLink() = default;

Protocol& PPPLink::getLLP() { return mLLP; }
const Protocol& PPPLink::getLLP() const { return mLLP; }

// Can be called again: each call replaces the LCP, resets mPhase to 0 and arms another timer,
// while callbacks queued earlier stay and are answered together. The LCP gets the lower session's
// MDL less the two bytes of the PPP protocol field, clamped at zero; for example 1492 gives 1490
// and 1 gives 0. The timer fails the waiting callbacks unless mPhase has reached 3 by
// kEstablishmentTime.
void PPPLink::start(Internal in, Session& pppoeSession, StartCallback callback) {
  mLLS = &pppoeSession;
  const int mdl = pppoeSession.getMDL(in) - 2;
  mLCP.reset();  // its pending ticks end with it
  mLCP = std::make_unique<LCP>(in, *this, pppoeSession, static_cast<std::uint16_t>(mdl > 0 ? mdl : 0));
  mPhase = 0;
  mStartCallbacks.push_back(std::move(callback));
  scheduleAfter(in, kEstablishmentTime, [this](Internal i) {
    if (mPhase != 3) handleTimeout(i);
  });
}

// Before start there is no LCP, so the call does nothing.
void PPPLink::stop(Internal in) {
  if (mLCP) mLCP->sendTerminateRequest(in);
}

// The task holds only a weak reference to mAlive, so a task that comes due after this link is
// destroyed is skipped instead of touching freed members.
void PPPLink::scheduleAfter(Internal, std::chrono::milliseconds delay, Function<void(Internal)> task) {
  std::weak_ptr<char> alive = mAlive;
  mStack.getScheduler().schedule_at(
      [alive, task](Internal in) {
        if (!alive.expired()) task(in);
      },
      std::chrono::steady_clock::now() + delay);
}

// The list is swapped out before any callback runs, so a callback that calls start again queues
// into a fresh list rather than the one being iterated, and each waiting callback is answered
// once. A callback that throws is logged and the rest still run.
void PPPLink::handleTimeout(Internal in) {
  std::vector<StartCallback> waiting;
  waiting.swap(mStartCallbacks);
  for (auto& callback : waiting) {
    try {
      callback(in, MakeExceptionalFuture<void>(std::make_exception_ptr(LinkEstablishmentTimeout())));
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "PPPProtocol: Caught exception in start timeout callback: " << e.what();
    }
  }
}

// Setting mPhase to 3 first keeps the pending establishment timer from failing anyone. The
// callbacks are swapped out, and the two catches keep one throwing callback from skipping the
// rest.
void PPPLink::networkOpened(Internal in) {
  mPhase = 3;
  std::vector<StartCallback> waiting;
  waiting.swap(mStartCallbacks);
  for (auto& callback : waiting) {
    try {
      callback(in, MakeReadyFuture());
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "PPPProtocol: Caught exception in network opened callback: " << e.what();
    } catch (...) {
      FV_LOG(ERROR) << "PPPProtocol: Caught unknown exception in network opened callback.";
    }
  }
}

// An unknown authentication protocol is only logged, and then no authenticator starts, although
// mPhase is already 1.
void PPPLink::startAuthenticationPhase(Internal in, Session& pppoeSession, PPPProtocolId authProtocol) {
  mPhase = 1;
  if (authProtocol == PPPProtocolId::PAP) {
    mPAP.start(in, *this, pppoeSession);
  } else if (authProtocol == PPPProtocolId::CHAP) {
    mCHAP.start(in, *this, pppoeSession);
  } else {
    FV_LOG(ERROR) << "Invalid PPP authentication protocol: " << authProtocol;
  }
}

// Both network control protocols are brought up on the same PPPoE session.
void PPPLink::startNetworkPhase(Internal in, Session& pppoeSession) {
  mIPCP.up(in, *this, pppoeSession);
  mIPv6CP.up(in, *this, pppoeSession);
  mPhase = 2;
}

// Only IPv4 and IPv6 can have an upper protocol. deliver drops their frames while none is
// registered.
void PPPLink::registerProtocol(Internal, PPPProtocolId id, Protocol& upper) {
  if (id == PPPProtocolId::IPv4) {
    mIPCP.mProtocol = &upper;
  } else if (id == PPPProtocolId::IPv6) {
    mIPv6CP.mProtocol = &upper;
  } else {
    throw std::runtime_error("PPP: Unsupported network protocol: " + Printed(id));
  }
}

// Throws before start, because the session needs the PPPoE session below. Sessions are created
// lazily and shared: deliver fills the same slot for incoming frames, so repeated opens and
// received traffic use one PPPSession per protocol.
Session& PPPLink::openSession(Internal in, Protocol& upper, PPPProtocolId id) {
  if (!mLLS) throw std::runtime_error("PPPProtocol::openSession: mLLS is not set.");
  std::shared_ptr<PPPSession>* slot = nullptr;
  if (id == PPPProtocolId::IPv4) {
    slot = &mIPv4Session;
  } else if (id == PPPProtocolId::IPv6) {
    slot = &mIPv6Session;
  } else {
    throw std::runtime_error("PPPProtocol::openSession: invalid higher layer protocol");
  }
  if (!*slot) *slot = std::make_shared<PPPSession>(in, *this, id, upper, *mLLS);
  return **slot;
}

// Clearing the slot lets the next openSession or the next received frame build a new session.
void PPPLink::removeSession(Internal, PPPProtocolId id) {
  if (id == PPPProtocolId::IPv4) {
    mIPv4Session.reset();
  } else if (id == PPPProtocolId::IPv6) {
    mIPv6Session.reset();
  } else {
    FV_LOG(WARNING) << "PPPProtocol::removeSession was called with unexpected protocol id: " << id;
  }
}

// Before start there is no session, and the result is LinkIsDead. Otherwise it walks down the
// session chain until it meets an EthernetSession and reports that session's remote MAC. The walk
// stops, reporting NoEthernet, at a session that is its own lower layer or at a layer-one session.
void PPPLink::getRemoteMAC(Internal in, RemoteMACCallback callback) {
  if (!mLLS) return callback(in, MakeExceptionalFuture<MACAddress>(std::make_exception_ptr(LinkIsDead())));
  for (Session* session = mLLS; session;) {
    if (session->getTypeInfo() == &typeid(EthernetSession))
      return callback(in, MakeReadyFuture(MACAddress(static_cast<EthernetSession*>(session)->getConfig().remoteMAC)));
    Session* lower = session->getLowerLayerSession();
    if (lower == session || IsL1Session(*session)) break;
    session = lower;
  }
  callback(in, MakeExceptionalFuture<MACAddress>(std::make_exception_ptr(NoEthernet())));
}

// The packet is built back to front: the rejected payload first, then the rejected protocol
// number, then the LCP Protocol-Reject header, and the result is sent as LCP.
void PPPLink::sendProtocolReject(Internal in, Session& session, PPPProtocolId protocol, const std::uint8_t* info,
                                 std::size_t length, std::uint8_t id) {
  Packet reject;
  if (length) reject.push_front(info, length);
  PrependPPPProtocol(reject, protocol);
  MakeLCPProtocolReject(reject, id);
  SendPPP(in, session, reject, PPPProtocolId::LCP);
}

// Data for a network protocol whose control protocol is not Opened is rejected to the peer. Once
// it is Opened, frames go to the registered upper protocol through a lazily created PPPSession and
// keep the original receive time.
void PPPLink::deliver(Internal in, Session& session, NetworkControlProtocol& control,
                      std::shared_ptr<PPPSession>& network, PPPProtocolId id, const std::uint8_t* info,
                      std::size_t length, const ReceivedData& received) {
  if (control.getState() != NetworkControlProtocol::State::Opened) {
    // The second payload byte, when present, becomes the reject id; otherwise the id is zero.
    const std::uint8_t rejectId = length >= 2 ? info[1] : 0;
    return sendProtocolReject(in, session, id, info, length, rejectId);
  }
  if (!control.mProtocol) return;
  if (!network) network = std::make_shared<PPPSession>(in, *this, id, *control.mProtocol, session);
  const ReceivedBytes payload(info, length, GetReceivedBytes(received).receiveTime);
  control.mProtocol->mPopFunction(in, *network, payload);
}

// Frames that arrive before start, when no LCP exists, are dropped silently.
void PPPLink::do_pop(Internal in, Session& session, const ReceivedData& received) {
  if (!mLCP) return;
  const ReceivedBytes& bytes = GetReceivedBytes(received);
  if (bytes.length < 2) {
    if (Logging::Detail::IsAllowed(Logging::WARNING) && ShortPacketLog().allow())
      FV_LOG(WARNING) << "PPPDecoder validation failed.";
    return;
  }
  // The protocol field is big-endian, so bytes 0x12 0x34 give 0x1234. The info then starts at the
  // third byte and is two bytes shorter than the frame.
  const auto protocol = static_cast<PPPProtocolId>(bytes.data[0] << 8 | bytes.data[1]);
  const std::uint8_t* info = bytes.data + 2;
  const std::size_t length = bytes.length - 2;
  const PPPControlDecoder control{info, length};
  switch (protocol) {
    case PPPProtocolId::IPv4:
      return deliver(in, session, mIPCP, mIPv4Session, protocol, info, length, received);
    case PPPProtocolId::IPv6:
      return deliver(in, session, mIPv6CP, mIPv6Session, protocol, info, length, received);
    case PPPProtocolId::LCP:
      return mLCP->handle(in, control);
    case PPPProtocolId::PAP:
      return mPAP.handle(in, *this, session, control);
    case PPPProtocolId::CHAP:
      return mCHAP.handle(in, *this, session, control);
    case PPPProtocolId::IPCP:
      return mIPCP.handle(in, *this, session, control);
    case PPPProtocolId::IPv6CP:
      return mIPv6CP.handle(in, *this, session, control);
    // Any other protocol, including CCP even though it has a printable name, is answered with a
    // Protocol-Reject.
    default:
      return sendProtocolReject(in, session, protocol, info, length, length >= 2 ? info[1] : 0);
  }
}

}  // namespace Stack
}  // namespace Calverin
