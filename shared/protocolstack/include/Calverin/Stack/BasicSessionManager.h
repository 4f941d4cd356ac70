#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/SessionAlreadyExists.h>

#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

// The session table of layer P: sessions S by key K, holding the strong references, and
// the last session that received (so a run of one flow skips the lookup). A session added
// here closes by leaving the table.
template <typename P, typename S, typename K>
class BasicSessionManager {
 public:
  BasicSessionManager() = default;
  BasicSessionManager(const BasicSessionManager&) = delete;
  BasicSessionManager& operator=(const BasicSessionManager&) = delete;

  // Throws SessionAlreadyExists (after closing the new session) for a key already held.
  S& addSession(Internal in, const K& key, std::shared_ptr<S> session) {
    if (mSessions.count(key)) {
      session->close(in);
      CALVERIN_STACK_THROW0(SessionAlreadyExists);
    }
    session->setCloseFunction(
        [this, key](Internal i, Function<void(Internal)> done) { close(i, key, std::move(done)); });
    S& added = *session;
    mSessions.emplace(key, std::move(session));
    return added;
  }

  void close(Internal in, const K& key, Function<void(Internal)> done) {
    if (mSessions.count(key)) return finalize(in, key, done);
    FV_LOG(WARNING) << GetTypeNameWithoutNamespaces<P>() << ": no session found for key " << key
                    << ". Session count: " << mSessions.size();
    done(in);
  }

  void finalize(Internal in, const K& key, const Function<void(Internal)>& done) {
    const auto it = mSessions.find(key);
    if (it == mSessions.end()) {
      FV_LOG(WARNING) << "BasicSession::finalize: not found: " << key;
      done(in);
      return;
    }
    // Held until done has run: the close machinery still works on the session.
    const std::shared_ptr<S> session = std::move(it->second);
    mSessions.erase(it);
    if (mLastSession == session) mLastSession.reset();
    done(in);
  }

  S* findSession(const K& key) const {
    const auto it = mSessions.find(key);
    return it == mSessions.end() ? nullptr : it->second.get();
  }
  std::size_t getSessionCount(Internal) const { return mSessions.size(); }

  std::shared_ptr<S> mLastSession;
  std::map<K, std::shared_ptr<S>> mSessions;
};

}  // namespace Stack
}  // namespace Calverin
