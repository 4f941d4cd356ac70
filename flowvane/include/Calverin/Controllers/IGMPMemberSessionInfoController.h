#pragma once

#include <Calverin/Communication/IGMPResults.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/IPv4Address.h>

#include <memory>

namespace Calverin {

class IGMPController;
class IGMPMemberSessionController;

// The cumulative counters of one group membership of a port. It holds the stack's member
// session it was made for, so it goes on answering, with counts that no longer move, after
// that membership was closed; a later membership of the group is another session.
class IGMPMemberSessionInfoController : public Controller<IGMPMemberSessionInfoController> {
 public:
  // Over the membership of a session object (SessionUnavailable when it has none).
  static IGMPMemberSessionInfoController& Create(IGMPMemberSessionController& session);
  // Over the port's membership of the group, whichever object opened it (SessionUnavailable
  // when there is none; 0.0.0.0 never has one).
  static IGMPMemberSessionInfoController& Create(IGMPController& igmp, const IPv4Address& group);

  explicit IGMPMemberSessionInfoController(IGMPMemberSessionController& session);
  IGMPMemberSessionInfoController(IGMPController& igmp, const IPv4Address& group);
  ~IGMPMemberSessionInfoController() override;

  Communication::IGMP::SessionInfo::Result getCumulativeSnapshot() const;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
