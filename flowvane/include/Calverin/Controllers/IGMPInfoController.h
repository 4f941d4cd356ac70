#pragma once

#include <Calverin/Communication/IGMPResults.h>
#include <Calverin/Controllers/Controller.h>

#include <memory>

namespace Calverin {

class IGMPController;

// The cumulative counters of a port's IGMP layer, read on the port's stack thread. Every
// such object of a port reads the same counters, which nothing resets.
class IGMPInfoController : public Controller<IGMPInfoController> {
 public:
  static IGMPInfoController& Create(IGMPController& igmp);

  explicit IGMPInfoController(IGMPController& igmp);
  ~IGMPInfoController() override;

  // Scheduler::Stopped when the port's stack no longer runs.
  Communication::IGMP::ProtocolInfo::Result getCumulativeSnapshot() const;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
