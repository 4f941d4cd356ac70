#pragma once

#include <Calverin/Communication/MLDResults.h>
#include <Calverin/Controllers/Controller.h>

#include <memory>

namespace Calverin {

class MLDController;

// The cumulative counters of a port's MLD layer, read on the port's stack thread. Every such
// object of a port reads the same counters, which nothing resets.
class MLDInfoController : public Controller<MLDInfoController> {
 public:
  static MLDInfoController& Create(MLDController& mld);

  explicit MLDInfoController(MLDController& mld);
  ~MLDInfoController() override;

  // Scheduler::Stopped when the port's stack no longer runs.
  Communication::MLD::ProtocolInfo::Result getCumulativeSnapshot() const;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
