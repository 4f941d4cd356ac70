#pragma once

#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/Internal.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

// What an echo protocol keeps of its echo sessions: the sessions by key (the protocol owns
// them) and the echo counters per identifier, made zeroed on first use and kept as long as
// the protocol. A stored session leaves the table when it closes (the IPv4 or IPv6 session
// below it goes), if it is still the one stored under its key. Stack thread only.
template <typename EchoSession, typename Key, typename Snapshot>
class ICMPEchoTable {
 public:
  ICMPEchoTable() : mAlive(std::make_shared<ICMPEchoTable*>(this)) {}
  ~ICMPEchoTable() {
    mAlive.reset();
    mIdentifierStats.clear();
    mSessions.clear();
  }
  ICMPEchoTable(const ICMPEchoTable&) = delete;
  ICMPEchoTable& operator=(const ICMPEchoTable&) = delete;

  std::shared_ptr<EchoSession> findSession(Internal, const Key& key) const {
    const auto it = mSessions.find(key);
    return it == mSessions.end() ? nullptr : it->second;
  }
  std::size_t getSessionCount(Internal) const { return mSessions.size(); }

  // Stores the session under its key, replacing one stored there.
  void storeSession(Internal, const std::shared_ptr<EchoSession>& session) {
    const Key key = session->getKey();
    std::weak_ptr<EchoSession> weak = session;
    std::weak_ptr<ICMPEchoTable*> alive = mAlive;
    // The table may be gone when a session that outlives it closes.
    session->setCloseFunction([weak, alive, key](Internal in, Function<void(Internal)> done) {
      std::shared_ptr<EchoSession> keep;  // held until done has run
      if (const auto table = alive.lock()) {
        auto& sessions = (*table)->mSessions;
        const auto it = sessions.find(key);
        if (it != sessions.end() && it->second == weak.lock()) {
          keep = std::move(it->second);
          sessions.erase(it);
        }
      }
      done(in);
    });
    mSessions[key] = session;
  }

  Snapshot& getIdentifierStats(Internal, std::uint16_t identifier) { return mIdentifierStats[identifier]; }
  const std::map<std::uint16_t, Snapshot>& getAllIdentifierStats(Internal) const { return mIdentifierStats; }

 protected:
  std::map<std::uint16_t, Snapshot> mIdentifierStats;
  std::map<Key, std::shared_ptr<EchoSession>> mSessions;

 private:
  std::shared_ptr<ICMPEchoTable*> mAlive;
};

}  // namespace Stack
}  // namespace Calverin
