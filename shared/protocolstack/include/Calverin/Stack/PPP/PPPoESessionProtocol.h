#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Protocol.h>

#include <cstdint>
#include <memory>

namespace Calverin {
class LogLimiter;

namespace Stack {

class EthernetProtocol;
class PPPProtocol;
class PPPoESession;
struct ReceivedData;

// The session stage of PPPoE (EtherType 0x8864): it owns the port's one PPPoE session and
// hands the payload of that session's frames to the PPP link. Frames from another sender or
// with another session id are dropped, so a third host cannot inject PPP packets.
class PPPoESessionProtocol : public Protocol {
 public:
  PPPoESessionProtocol(Internal in, EthernetProtocol& ethernet);
  ~PPPoESessionProtocol() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;

  // Throws std::runtime_error "PPPoESession already exists" on a second call.
  PPPoESession& openSession(Internal in, PPPProtocol& ppp, Session& ethernetSession, std::uint16_t sessionId);
  PPPoESession* getSession() const { return mSession.get(); }

  static LogLimiter& GetValidationLog();

 private:
  void do_pop(Internal in, Session& session, const ReceivedData& received);

  EthernetProtocol& mLLP;
  std::uint16_t mSessionId = 0;
  std::shared_ptr<PPPoESession> mSession;
};

}  // namespace Stack
}  // namespace Calverin
