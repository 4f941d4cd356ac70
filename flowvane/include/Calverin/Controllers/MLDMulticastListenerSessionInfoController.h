#pragma once

#include <Calverin/Communication/MLDResults.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/IPv6Address.h>

#include <memory>

namespace Calverin {

class MLDController;
class MLDMulticastListenerSessionController;

// The cumulative counters of one listener session of a port. It holds the stack's session it
// was made for, so it goes on answering, with counts that no longer move, after that session
// was closed; a later session of the address is another one.
class MLDMulticastListenerSessionInfoController : public Controller<MLDMulticastListenerSessionInfoController> {
 public:
  // Over the session of a session object (SessionUnavailable when it has none).
  static MLDMulticastListenerSessionInfoController& Create(MLDMulticastListenerSessionController& session);
  // Over the port's session of the address, whichever opened it, the IPv6 layer's own for
  // solicited-node groups included (SessionUnavailable when there is none; :: never has one).
  static MLDMulticastListenerSessionInfoController& Create(MLDController& mld, const IPv6Address& group);

  explicit MLDMulticastListenerSessionInfoController(MLDMulticastListenerSessionController& session);
  MLDMulticastListenerSessionInfoController(MLDController& mld, const IPv6Address& group);
  ~MLDMulticastListenerSessionInfoController() override;

  Communication::MLD::SessionInfo::Result getCumulativeSnapshot() const;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
