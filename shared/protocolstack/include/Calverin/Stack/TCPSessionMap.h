#pragma once

#include <Calverin/Stack/TCPSessionKey.h>
#include <Calverin/Stack/TCPSessionListener.h>

#include <boost/circular_buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Calverin {
namespace Stack {

class TCPSession;

// The TCP layer's session table: owns the sessions by four-tuple, caches the last hit and
// counts the sessions per connection state, and a listener's half-open ones per local port.
class TCPSessionMap : private TCPSessionListener {
 public:
  TCPSessionMap();
  ~TCPSessionMap();

  // Throws TCPAlreadyConnected for a key in use.
  void addSession(const TCPSessionKey& key, const std::shared_ptr<TCPSession>& session);
  void removeSession(const TCPSessionKey& key);
  // The session of the key (cache first; a table hit fills the cache), or null.
  std::shared_ptr<TCPSession> find(const TCPSessionKey& key);
  bool contains(const TCPSessionKey& key) const;
  std::vector<std::shared_ptr<TCPSession>> getSessionsCopy() const;
  // Sessions in ESTABLISHED or CLOSE_WAIT.
  unsigned getNumberOfActiveSenders() const;
  unsigned getStateCount(TCPConnectionState state) const { return mStateCounts[std::size_t(state)]; }
  // Server sessions in SYN_RECEIVED on the local port.
  unsigned getHalfOpenCount(std::uint16_t localPort) const;
  std::size_t size() const { return mSessions.size(); }

 private:
  void onStateChanged(Internal, TCPSession&, TCPConnectionState oldState, TCPConnectionState newState) override;
  void onConnectionResetByPeer(Internal, TCPSession&) override {}
  void onConnectionAborted(Internal, TCPSession&) override {}
  void count(const TCPSession& session, TCPConnectionState state, bool add);

  // Every received segment looks its connection up: a hash table keeps that one probe however
  // many connections (those in TIME_WAIT among them) the table holds.
  struct KeyHash {
    std::size_t operator()(const TCPSessionKey& key) const noexcept;
  };

  TCPSessionKey mLastKey;
  std::shared_ptr<TCPSession> mLastSession;
  std::unordered_map<TCPSessionKey, std::shared_ptr<TCPSession>, KeyHash> mSessions;
  boost::circular_buffer<std::shared_ptr<TCPSession>> mRemovedSessions;
  std::array<unsigned, 11> mStateCounts{};
  std::unordered_map<std::uint16_t, unsigned> mHalfOpenByPort;
};

}  // namespace Stack
}  // namespace Calverin
