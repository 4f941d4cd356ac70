/*
 * Keeps the stack's sessions by four-tuple, with a one-entry cache of the key and session last
 * found, and tallies how many sessions are in each connection state, plus the half-open server
 * connections for each local port. The map adds itself as a listener on every session it takes in,
 * so each state change reaches onStateChanged and moves the tallies. Removing a session takes back
 * its tally and the listener, and a reference to the session is pushed onto mRemovedSessions
 * before its entry is erased.
 */
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Stack/TCPSessionMap.h>

#include <functional>

namespace Calverin {
namespace Stack {

std::size_t TCPSessionMap::KeyHash::operator()(const TCPSessionKey& key) const noexcept {
  const std::hash<IPAddress> address;
  // The seed packs the remote port above the local one, e.g. remote 443 and local 5000 give (443
  // << 16) | 5000; each address hash is then mixed in with shifts of the running value, so the
  // remote and local fields do not give the same result when swapped.
  std::size_t h = (std::size_t(key.mRemotePort) << 16) | key.mLocalPort;
  h ^= address(key.mRemoteAddress) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= address(key.mLocalAddress) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

TCPSessionMap::TCPSessionMap() : mRemovedSessions(1) {}

TCPSessionMap::~TCPSessionMap() {
  // Detaches from every session still held, so that none reports a state change to a map that no
  // longer exists.
  for (auto& entry : mSessions) entry.second->removeListener(*this);
}

void TCPSessionMap::addSession(const TCPSessionKey& key, const std::shared_ptr<TCPSession>& session) {
  // A duplicate key throws, and the session already held under that key keeps its entry and
  // counts.
  if (!mSessions.emplace(key, session).second) CALVERIN_STACK_THROW0(TCPAlreadyConnected);
  session->addListener(*this);
  // Only the current state is counted here; later changes arrive through onStateChanged, which the
  // listener above enables.
  count(*session, session->getConnectionState(), true);
}

void TCPSessionMap::removeSession(const TCPSessionKey& key) {
  // The cache is cleared first, so find can no longer return this session, even when the key turns
  // out not to be in the map.
  if (key == mLastKey) mLastSession.reset();
  const auto it = mSessions.find(key);
  if (it == mSessions.end()) {
    FV_LOG(WARNING) << "TCPSessionMap::removeSession: session not found. key=" << key;
    return;
  }
  // The state read now is the one last counted, since every change went through onStateChanged.
  count(*it->second, it->second->getConnectionState(), false);
  mRemovedSessions.push_back(it->second);
  it->second->removeListener(*this);
  mSessions.erase(it);
}

std::shared_ptr<TCPSession> TCPSessionMap::find(const TCPSessionKey& key) {
  if (mLastSession && key == mLastKey) return mLastSession;
  const auto it = mSessions.find(key);
  // A key mapped to a null pointer reads as absent and is not cached.
  if (it == mSessions.end() || !it->second) return nullptr;
  mLastKey = key;
  mLastSession = it->second;
  return it->second;
}

bool TCPSessionMap::contains(const TCPSessionKey& key) const {
  return (mLastSession && key == mLastKey) || mSessions.count(key) != 0;
}

std::vector<std::shared_ptr<TCPSession>> TCPSessionMap::getSessionsCopy() const {
  std::vector<std::shared_ptr<TCPSession>> all;
  all.reserve(mSessions.size());
  for (const auto& entry : mSessions) all.push_back(entry.second);
  return all;
}

unsigned TCPSessionMap::getNumberOfActiveSenders() const {
  return mStateCounts[std::size_t(TCPConnectionState::ESTABLISHED)] +
         mStateCounts[std::size_t(TCPConnectionState::CLOSE_WAIT)];
}

unsigned TCPSessionMap::getHalfOpenCount(std::uint16_t localPort) const {
  const auto it = mHalfOpenByPort.find(localPort);
  return it == mHalfOpenByPort.end() ? 0 : it->second;
}

void TCPSessionMap::count(const TCPSession& session, TCPConnectionState state, bool add) {
  unsigned& total = mStateCounts[std::size_t(state)];
  total = add ? total + 1 : total - 1;
  // Only server sessions in SYN_RECEIVED count as half-open, keyed by their local port.
  if (state != TCPConnectionState::SYN_RECEIVED || session.getRole() != TCPRole::Server) return;
  const std::uint16_t port = session.mTCPOptions.mLocalPort;
  if (add) {
    ++mHalfOpenByPort[port];
  } else if (--mHalfOpenByPort[port] == 0) {
    mHalfOpenByPort.erase(port);
  }
}

void TCPSessionMap::onStateChanged(Internal, TCPSession& session, TCPConnectionState oldState,
                                   TCPConnectionState newState) {
  // E.g. a server going from SYN_RECEIVED to ESTABLISHED lowers the SYN_RECEIVED tally and its
  // port's half-open count by one, and raises the ESTABLISHED tally.
  count(session, oldState, false);
  count(session, newState, true);
}

}  // namespace Stack
}  // namespace Calverin
