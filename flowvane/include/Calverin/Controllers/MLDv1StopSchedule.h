#pragma once

#include <Calverin/Controllers/ScheduleController.h>

namespace Calverin {

class MLDMulticastListenerSessionController;

// A timed stop of an MLDv1 listener session's listening; its run is the session object's.
class MLDv1StopSchedule : public ScheduleController<MLDv1StopSchedule> {
 public:
  explicit MLDv1StopSchedule(MLDMulticastListenerSessionController& owner);

  // Finalised before its session closes (children go first): it stops, so that no run
  // reaches the session object while or after it goes.
  void do_finalize() override { stopSchedule(); }
};

}  // namespace Calverin
