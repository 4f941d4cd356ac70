/*
 * Keeps one MLD listener session per IPv6 multicast group, keyed by the group address and owned
 * through shared pointers in mSessions. OpenMLDMulticastListenerSession checks the group, returns
 * an existing session or creates a new one, and findSession and isListeningTo look sessions up.
 * Only MLDv2 sessions accept a filter mode and source list.
 */
#include <Calverin/Stack/MLDProtocol.h>

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/SessionAlreadyExists.h>

namespace Calverin {
namespace Stack {

namespace {

// The group must be multicast (first byte 0xff) and must not be the all-nodes, all-routers or
// all-MLDv2-routers group.
bool IsListenable(const IPv6Address& group) {
  static const IPv6Address kAllNodes = IPv6Address::FromString("ff02::1");
  static const IPv6Address kAllRouters = IPv6Address::FromString("ff02::2");
  static const IPv6Address kAllMLDv2Routers = IPv6Address::FromString("ff02::16");
  return group.bytes()[0] == 0xff && group != kAllNodes && group != kAllRouters && group != kAllMLDv2Routers;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, MLDVersion version) {
  switch (version) {
    case MLDVersion::MLDv1: return os << "MLDv1";
    case MLDVersion::MLDv2: return os << "MLDv2";
  }
  return os << static_cast<int>(version);
}

// The filter settings are stored in the session and the returned future is already complete.
std::future<void> MLDMulticastListenerSession::IPv6MulticastListen(Internal, MLDv2FilterMode mode,
                                                                   const std::set<IPv6Address>& sources) {
  if (mVersion != MLDVersion::MLDv2) CALVERIN_STACK_THROW(MLDIncompatibleVersion, mVersion);
  mFilterMode = mode;
  mSources = sources;
  return MakeReadyFuture();
}

MLDProtocol::MLDProtocol(Internal, IPv6Protocol& ipv6) : mIPv6(ipv6) {}

MLDMulticastListenerSession* MLDProtocol::findSession(Internal, const IPv6Address& group) const {
  const auto it = mSessions.find(group);
  return it == mSessions.end() ? nullptr : it->second.get();
}

bool MLDProtocol::isListeningTo(Internal in, const IPv6Address& group) const {
  const MLDMulticastListenerSession* session = findSession(in, group);
  return session && session->isListening();
}

// An existing session is returned only when acceptExisting is set and its version matches;
// otherwise this throws.
MLDMulticastListenerSession& OpenMLDMulticastListenerSession(Internal in, MLDProtocol& mld, MLDVersion version,
                                                             const IPv6Address& group, bool acceptExisting) {
  if (!IsListenable(group)) CALVERIN_STACK_THROW(MLDv2InvalidMulticastAddress, group);
  if (MLDMulticastListenerSession* existing = mld.findSession(in, group)) {
    if (!acceptExisting) CALVERIN_STACK_THROW0(SessionAlreadyExists);
    if (existing->getVersion() != version) CALVERIN_STACK_THROW(MLDIncompatibleVersion, version);
    return *existing;
  }
  auto session = std::make_shared<MLDMulticastListenerSession>(group, version);
  // The reference is taken before the move, because the move leaves session empty. The map's
  // shared pointer keeps the object alive.
  MLDMulticastListenerSession& made = *session;
  mld.mSessions.emplace(group, std::move(session));
  return made;
}

}  // namespace Stack
}  // namespace Calverin
