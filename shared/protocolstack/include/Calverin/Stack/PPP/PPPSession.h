#pragma once

#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/PPP/PPPProtocolId.h>
#include <Calverin/Stack/Session.h>

namespace Calverin {
namespace Stack {

class PPPLink;
class Protocol;

// The link's session of one network protocol (0x0021 or 0x0057) on the PPPoE session: it
// prepends the protocol number; closing it releases it from the link.
class PPPSession : public Session {
 public:
  PPPSession(Internal in, PPPLink& link, PPPProtocolId id, Protocol& upper, Session& pppoeSession);

  void do_push(Internal in, Packet& packet);
  void do_close(Internal in, Function<void(Internal)> done);

  Protocol& getUpper() const { return mUpper; }
  PPPProtocolId getProtocolId() const { return mProtocolId; }

 private:
  PPPLink& mLink;
  Protocol& mUpper;
  PPPProtocolId mProtocolId;
};

}  // namespace Stack
}  // namespace Calverin
