// The IPv6 layer's receive and send paths and its table of sessions.
#include <Calverin/Stack/IPv6Protocol.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/IdleEviction.h>
#include <Calverin/Stack/Packet.h>

#include <boost/function.hpp>

#include <vector>

namespace Calverin {
namespace Stack {

constexpr std::size_t IPv6Protocol::MaxPassiveSessions;

// ICMPv6 goes to its own handler before any address check, so it is taken even when the
// destination is not one of our addresses.
void IPv6Protocol::do_pop(Internal in, Session& lower, const IPv6Decoder& decoder) {
  ++mReceived;
  if (decoder.getHlProtocol() == IPv6NextHeader::ICMPv6) return popICMP(in, lower, decoder);
  // No own address is a group: packets to groups that are not ICMPv6 end here too.
  if (!hasAddress(in, decoder.getDestination())) {
    // A packet not for us releases the lower session if nothing else uses it.
    lower.close_if_unused(in);
    return;
  }
  sessionPop(in, lower, decoder);
}

// Echo traffic may be sent to a group; it is accepted when the layer listens to that group.
void IPv6Protocol::popEcho(Internal in, Session& lower, const IPv6Decoder& decoder) {
  const IPv6Address destination = decoder.getDestination();
  const bool forUs = IsMulticast(destination) ? isListeningTo(in, destination) : hasAddress(in, destination);
  if (!forUs) {
    lower.close_if_unused(in);
    return;
  }
  sessionPop(in, lower, decoder);
}

// Tries the last session used, then the table, and only then makes a passive one. The session
// found becomes mLastSession and takes a fresh activity stamp. If its pop throws, it is closed if
// unused and the cache is dropped, so the next packet looks it up anew.
void IPv6Protocol::sessionPop(Internal in, Session& lower, const IPv6Decoder& decoder) {
  const IPv6SessionKey key = IPv6SessionKey::FromReceived(decoder);
  std::shared_ptr<IPv6Session> session;
  if (mLastSession && mLastSession->getKey() == key) {
    session = mLastSession;
  } else if (const auto it = mSessions.find(key); it != mSessions.end()) {
    session = it->second;
  } else {
    session = makePassiveSession(in, lower, decoder, key);
    if (!session) return;
  }
  mLastSession = session;
  session->mLastActivity = ++mActivity;
  try {
    session->do_pop(in, lower, decoder);
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << GetTypeName<IPv6Session>() << "::pop throws an exception: " << e.what()
                  << ". This session is bad. Closing the session.";
    session->close_if_unused(in);
    mLastSession.reset();
  }
}

// Sessions made for unsolicited packets are capped at MaxPassiveSessions; at the cap, up to
// MaxPassiveSessions / 8 idle ones are closed first. Returns null when the packet must be dropped.
std::shared_ptr<IPv6Session> IPv6Protocol::makePassiveSession(Internal in, Session& lower, const IPv6Decoder& decoder,
                                                              const IPv6SessionKey& key) {
  if (mPassiveCount >= MaxPassiveSessions) {
    evictIdleSessions(in);
    // Making room may have closed the lower session under this packet: drop it then.
    if (lower.getStatus() != Session::Status::Initial) return nullptr;
  }
  auto session = std::make_shared<IPv6Session>(in, *this, lower, decoder);
  addSession(in, key, session);
  session->mPassive = true;
  ++mPassiveCount;
  // Leaving the table, by any close, ends its count as passive.
  std::weak_ptr<IPv6Session> weak = session;
  // A weak pointer: a shared one stored in the session's own close function would keep it alive
  // forever.
  session->setCloseFunction([this, key, weak](Internal i, Function<void(Internal)> done) {
    if (const auto closing = weak.lock()) {
      if (closing->mPassive) {
        closing->mPassive = false;
        --mPassiveCount;
      }
    }
    close(i, key, std::move(done));
  });
  return session;
}

// A locally opened session that matches a passive one takes it over: it leaves the passive count,
// and eviction, which picks only passive sessions, no longer touches it.
void IPv6Protocol::claim(Internal, IPv6Session& session) {
  if (!session.mPassive) return;
  session.mPassive = false;
  --mPassiveCount;
}

// Only passive sessions with no higher-layer session qualify, at most MaxPassiveSessions / 8 per
// call.
void IPv6Protocol::evictIdleSessions(Internal in) {
  const auto idle = CollectIdleSessions(mSessions, MaxPassiveSessions / 8,
                                        [](const IPv6Session& s) { return s.mPassive && !s.hasHLS(); });
  for (const auto& session : idle) session->close(in);
}

// Collected first and closed after, since closing may remove entries from mSessions while it is
// being walked.
void IPv6Protocol::cleanupUnclaimedSessions(Internal in) {
  std::vector<std::shared_ptr<IPv6Session>> unclaimed;
  for (const auto& entry : mSessions)
    if (!entry.second->getUpperProtocol() && !entry.second->hasHLS()) unclaimed.push_back(entry.second);
  for (const auto& session : unclaimed) session->close_if_unused(in);
}

// Opens over a given lower session. An existing session with the same key is claimed and returned
// instead.
IPv6Session& IPv6Protocol::openSessionUsingLLS(Internal in, Session& lower, IPv6NextHeader nextHeader,
                                               const IPv6Address& source, const IPv6Address& destination,
                                               unsigned char trafficClass) {
  const IPv6SessionConfig config(source, destination, nextHeader, trafficClass);
  const IPv6SessionKey key = config.getKey();
  if (const auto it = mSessions.find(key); it != mSessions.end()) {
    claim(in, *it->second);
    return *it->second;
  }
  return addSession(in, key, std::make_shared<IPv6Session>(in, *this, lower, config));
}

// Throws bad_function_call when the lower session has no push function.
void IPv6Protocol::do_push(Internal in, Session& lower, Packet& packet) {
  if (!lower.mPushFunction) throw boost::bad_function_call();
  lower.push(in, packet);
}

}  // namespace Stack
}  // namespace Calverin
