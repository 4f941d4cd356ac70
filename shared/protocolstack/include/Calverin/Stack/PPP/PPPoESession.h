#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Session.h>

#include <cstdint>
#include <memory>

namespace Calverin {
namespace Stack {

class PPPProtocol;
class PPPoESessionProtocol;

// The port's one PPPoE session, over the Ethernet session (0x8864) to the access
// concentrator: the PPP link sends through it and it prepends the 6-octet session header.
class PPPoESession : public Session {
 public:
  PPPoESession(Internal in, PPPProtocol& ppp, PPPoESessionProtocol& protocol, Session& ethernetSession,
               std::uint16_t sessionId);

  void do_push(Internal in, Packet& packet);

  PPPProtocol& getPPPProtocol() const { return mPPPProtocol; }
  // Host order.
  std::uint16_t getSessionId() const { return mSessionId; }
  // The Ethernet session to the access concentrator while it exists.
  Session* getEthernetSession() const { return mEthernetSession.lock().get(); }

 private:
  PPPProtocol& mPPPProtocol;
  std::uint16_t mSessionId;
  // Weak: once the session is closed the Ethernet session may go before this one.
  std::weak_ptr<Session> mEthernetSession;
};

}  // namespace Stack
}  // namespace Calverin
