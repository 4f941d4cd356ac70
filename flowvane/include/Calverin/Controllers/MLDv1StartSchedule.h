#pragma once

#include <Calverin/Controllers/ScheduleController.h>

namespace Calverin {

class MLDMulticastListenerSessionController;

// A timed start of an MLDv1 listener session's listening; its run is the session object's.
class MLDv1StartSchedule : public ScheduleController<MLDv1StartSchedule> {
 public:
  explicit MLDv1StartSchedule(MLDMulticastListenerSessionController& owner);

  // Finalised before its session closes (children go first): it stops, so that no run
  // reaches the session object while or after it goes.
  void do_finalize() override { stopSchedule(); }
};

}  // namespace Calverin
