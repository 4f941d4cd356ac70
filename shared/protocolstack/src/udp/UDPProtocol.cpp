/*
 * Hands received UDP datagrams to sessions keyed by ports and by the addresses of the lower IPv4
 * or IPv6 session, and opens sessions for local senders. sessionPop looks up the session through a
 * one-entry cache, then the map, and otherwise creates a passive session, evicting idle passive
 * ones first when the map is full. The Open functions taking Internal build and add the session
 * directly; those taking External dispatch the same work onto the stack's scheduler and block
 * until it returns. The asynchronous IPv4 opener reports success or failure to its callback as a
 * future.
 */
#include <Calverin/Stack/UDPProtocol.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/IdleEviction.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <vector>

namespace Calverin {
namespace Stack {

// Namespace-scope definition of the in-class constant, which pre-C++17 code needs wherever it is
// odr-used.
constexpr std::size_t UDPProtocol::MaxPassiveSessions;

UDPProtocol::UDPProtocol(Internal, Protocol& lower) : BasicProtocol(lower) {}

// The map and the cache both hold shared ownership, so the sessions are released here, before the
// base destructor runs.
UDPProtocol::~UDPProtocol() {
  mSessions.clear();
  mLastSession.reset();
}

void UDPProtocol::registerProtocol(Internal, std::uint16_t localPort, Protocol&) {
  FV_LOG(TRACE) << "UDPProtocol::registerProtocol: local_port=" << localPort;
  // Only the listener is told; the upper protocol is found later by port through the stack's
  // registry, as UDPSession::do_pop does.
  if (ProtocolStack::Listener* listener = mStack.mListener) listener->onAddedUDP(localPort);
}

// Fills local and remote from a lower IPv4 or IPv6 session; returns false for any other session
// type and leaves both untouched.
bool UDPProtocol::getLowerAddresses(Session& lower, IPAddress& local, IPAddress& remote) const {
  // Sessions are not polymorphic: their recorded type tells what they are.
  if (lower.getTypeInfo() && *lower.getTypeInfo() == typeid(IPv4Session)) {
    const auto* ipv4 = static_cast<const IPv4Session*>(&lower);
    local = ipv4->getLocalAddress();
    remote = ipv4->getRemoteAddress();
    return true;
  }
  if (lower.getTypeInfo() && *lower.getTypeInfo() == typeid(IPv6Session)) {
    const auto* ipv6 = static_cast<const IPv6Session*>(&lower);
    local = ipv6->getSource().toIPAddress();
    remote = ipv6->getDestination().toIPAddress();
    return true;
  }
  return false;
}

// As seen from this host, the datagram's destination port is local and its source port is remote;
// the addresses stay default when the lower session is neither IPv4 nor IPv6.
UDPSessionKey UDPProtocol::getSessionKey(Session& lower, const UDPDecoder& decoder) const {
  UDPSessionKey key;
  key.localPort = decoder.getDestinationPort();
  key.remotePort = decoder.getSourcePort();
  getLowerAddresses(lower, key.localAddress, key.remoteAddress);
  return key;
}

// Same mapping as getSessionKey, in the config form that a new session is built from.
UDPSessionConfig UDPProtocol::getSessionConfig(Session& lower, const UDPDecoder& decoder) const {
  UDPSessionConfig config;
  config.mLocalPort = decoder.getDestinationPort();
  config.mRemotePort = decoder.getSourcePort();
  getLowerAddresses(lower, config.mLocalAddress, config.mRemoteAddress);
  return config;
}

void UDPProtocol::do_pop(Internal in, Session& lower, const UDPDecoder& decoder) {
  // Counts every datagram handed up, including ones dropped later because the lower session's type
  // is unknown.
  ++mReceived;
  sessionPop(in, lower, decoder);
}

void UDPProtocol::sessionPop(Internal in, Session& lower, const UDPDecoder& decoder) {
  IPAddress local, remote;
  // Datagrams on a lower session of unknown type are dropped, so the key built below always
  // carries real addresses.
  if (!getLowerAddresses(lower, local, remote)) return;
  UDPSessionKey key = getSessionKey(lower, decoder);
  std::shared_ptr<UDPSession> session;
  // Consecutive datagrams of one flow skip the map lookup when the cached session's endpoints
  // match this key.
  if (mLastSession && mLastSession->getKey().sameEndpoints(key)) {
    session = mLastSession;
  } else if (const auto it = mSessions.find(key); it != mSessions.end()) {
    session = it->second;
  } else {
    // With MaxPassiveSessions entries already present, up to an eighth of them, passive ones
    // without HLS, are closed before the new session is added.
    if (mSessions.size() >= MaxPassiveSessions) {
      evictIdleSessions(in);
      // Making room may have closed the lower session under this datagram: drop it then.
      if (lower.getStatus() != Session::Status::Initial) return;
    }
    session = std::make_shared<UDPSession>(in, *this, lower, getSessionConfig(lower, decoder));
    // Marked passive because an incoming datagram created it, which makes it eligible for
    // eviction.
    session->mPassive = true;
    addSession(in, key, session);
  }
  mLastSession = session;
  // A rising counter, not a clock, records the order in which sessions were last used.
  session->mLastActivity = ++mActivity;
  try {
    session->do_pop(in, lower, decoder);
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << GetTypeName<UDPSession>() << "::pop throws an exception: " << e.what()
                  << ". This session is bad. Closing the session.";
    session->close_if_unused(in);
    mLastSession.reset();
  }
}

void UDPProtocol::evictIdleSessions(Internal in) {
  // At most MaxPassiveSessions / 8 sessions are chosen, and the predicate admits only passive
  // sessions without HLS.
  const auto idle = CollectIdleSessions(mSessions, MaxPassiveSessions / 8,
                                        [](const UDPSession& s) { return s.mPassive && !s.hasHLS(); });
  for (const auto& session : idle) session->close(in);
}

void UDPProtocol::cleanupUnclaimedSessions(Internal in) {
  // Candidates are gathered into a separate list first, so the map is not being iterated while
  // sessions are closed.
  std::vector<std::shared_ptr<UDPSession>> unclaimed;
  for (const auto& entry : mSessions)
    if (!entry.second->getUpperProtocol() && !entry.second->hasHLS()) unclaimed.push_back(entry.second);
  for (const auto& session : unclaimed) session->close_if_unused(in);
}

namespace {

// A session on an existing IPv4 or IPv6 session between its addresses.
UDPSession& AddOpenedSession(Internal in, UDPProtocol& udp, Session& lower, std::uint16_t localPort,
                             std::uint16_t remotePort, const IPAddress& local, const IPAddress& remote) {
  UDPSessionConfig config;
  config.mLocalPort = localPort;
  config.mRemotePort = remotePort;
  config.mLocalAddress = local;
  config.mRemoteAddress = remote;
  // Unlike sessionPop, this path does not set mPassive, so the eviction predicate does not select
  // these sessions.
  auto session = std::make_shared<UDPSession>(in, udp, lower, config);
  // The key is read back from the session, so it matches what getKey reports later, as in the
  // cache check.
  const UDPSessionKey key = session->getKey();
  return udp.addSession(in, key, std::move(session));
}

UDPSession& OpenUDPv6Session(Internal in, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                             IPv6Session& lower) {
  // The IPv6 session's source and destination become the local and remote addresses.
  return AddOpenedSession(in, udp, lower, localPort, remotePort, lower.getSource().toIPAddress(),
                          lower.getDestination().toIPAddress());
}

IPv6Protocol& StackIPv6(Internal in, const UDPProtocol& udp) {
  // getProtocol returns a const reference; the cast lets the openers create lower sessions on it.
  return const_cast<IPv6Protocol&>(udp.mStack.getProtocol<IPv6Protocol>(in));
}

}  // namespace

UDPSession& OpenUDPv4Session(Internal in, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                             IPv4Session& lower) {
  return AddOpenedSession(in, udp, lower, localPort, remotePort, lower.getLocalAddress(), lower.getRemoteAddress());
}

UDPSession& OpenUDPv4SessionWithMAC(Internal in, UDPProtocol& udp, std::uint16_t localPort,
                                    std::uint16_t remotePort, const IPv4Address& remote, const MACAddress& remoteMAC) {
  auto& ipv4 = const_cast<IPv4Protocol&>(udp.mStack.getProtocol<IPv4Protocol>(in));
  // The lower IPv4 session to the given MAC is opened first, then the UDP session is layered on
  // it.
  IPv4Session& lower = OpenIPv4SessionWithMAC(in, ipv4, IPProtNum::UDP, remote, 0, remoteMAC);
  return OpenUDPv4Session(in, udp, localPort, remotePort, lower);
}

UDPSession& OpenUDPv6SessionWithMAC(Internal in, UDPProtocol& udp, std::uint16_t localPort, const IPv6Address& local,
                                    std::uint16_t remotePort, const IPv6Address& remote, const MACAddress& remoteMAC) {
  // This overload passes an explicit local IPv6 address; the one below leaves the local address to
  // OpenIPv6SessionWithMAC.
  IPv6Session& lower =
      OpenIPv6SessionWithMAC(in, StackIPv6(in, udp), IPv6NextHeader::UDP, local, remote, 0, remoteMAC);
  return OpenUDPv6Session(in, udp, localPort, remotePort, lower);
}

UDPSession& OpenUDPv6SessionWithMAC(Internal in, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                                    const IPv6Address& remote, const MACAddress& remoteMAC) {
  IPv6Session& lower = OpenIPv6SessionWithMAC(in, StackIPv6(in, udp), IPv6NextHeader::UDP, remote, 0, remoteMAC);
  return OpenUDPv6Session(in, udp, localPort, remotePort, lower);
}

void OpenUDPv4Session(Internal in, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                      const IPv4Address& remote, std::uint8_t typeOfService,
                      std::function<void(Internal, std::future<UDPSession&>)> done) {
  try {
    auto& ipv4 = const_cast<IPv4Protocol&>(udp.mStack.getProtocol<IPv4Protocol>(in));
    // The local address is the IPv4 protocol's own.
    const IPv4SessionConfig config =
        IPv4SessionConfig::Make(IPProtNum::UDP, ipv4.getAddress(in), remote, typeOfService);
    // The lower session may complete later; the callback then builds the UDP session and passes
    // the result or the error to done.
    OpenIPv4Session(in, ipv4, config,
                    [&udp, localPort, remotePort, done](Internal i, std::future<IPv4Session&> result) {
                      // An empty done has nowhere to report to, so the callback throws instead.
                      if (!done) throw std::bad_function_call();
                      UDPSession* session = nullptr;
                      try {
                        // result.get() rethrows the lower open's error, which is then reported
                        // like any error from building the UDP session.
                        session = &OpenUDPv4Session(i, udp, localPort, remotePort, result.get());
                      } catch (...) {
                        return done(i, MakeExceptionalFuture<UDPSession&>(std::current_exception()));
                      }
                      // done runs outside the try on success, so an exception thrown by done
                      // itself is not reported a second time as an open failure.
                      done(i, MakeReadyReferenceFuture(*session));
                    });
  } catch (...) {
    // Errors thrown while starting the open reach done synchronously, as an exceptional future.
    if (!done) throw std::bad_function_call();
    done(in, MakeExceptionalFuture<UDPSession&>(std::current_exception()));
  }
}

namespace {

// Runs f on the stack's scheduler and blocks the caller on its result. The session reference
// travels as a pointer because the future holds a value, and a stopped scheduler throws
// Scheduler::Stopped instead of dispatching.
template <typename F>
UDPSession& RunOnStack(UDPProtocol& udp, F f) {
  const Scheduler& scheduler = udp.mStack.getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  return *scheduler.do_dispatch([f](Internal in) { return &f(in); }).get();
}

}  // namespace

UDPSession& OpenUDPv4Session(External, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                             IPv4Session& lower) {
  // lower is captured by reference, which is sound only because the caller blocks until the lambda
  // has run.
  return RunOnStack(udp, [&udp, localPort, remotePort, &lower](Internal in) -> UDPSession& {
    return OpenUDPv4Session(in, udp, localPort, remotePort, lower);
  });
}

UDPSession& OpenUDPv4SessionWithMAC(External, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                                    const IPv4Address& remote, const MACAddress& remoteMAC) {
  // The addresses are captured as copies; the call still blocks until the session exists.
  return RunOnStack(udp, [&udp, localPort, remotePort, remote, remoteMAC](Internal in) -> UDPSession& {
    return OpenUDPv4SessionWithMAC(in, udp, localPort, remotePort, remote, remoteMAC);
  });
}

UDPSession& OpenUDPv6SessionWithMAC(External, UDPProtocol& udp, std::uint16_t localPort, const IPv6Address& local,
                                    std::uint16_t remotePort, const IPv6Address& remote, const MACAddress& remoteMAC) {
  return RunOnStack(udp, [&udp, localPort, local, remotePort, remote, remoteMAC](Internal in) -> UDPSession& {
    return OpenUDPv6SessionWithMAC(in, udp, localPort, local, remotePort, remote, remoteMAC);
  });
}

UDPSession& OpenUDPv6SessionWithMAC(External, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                                    const IPv6Address& remote, const MACAddress& remoteMAC) {
  return RunOnStack(udp, [&udp, localPort, remotePort, remote, remoteMAC](Internal in) -> UDPSession& {
    return OpenUDPv6SessionWithMAC(in, udp, localPort, remotePort, remote, remoteMAC);
  });
}

}  // namespace Stack
}  // namespace Calverin
