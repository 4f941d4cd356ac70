#pragma once

#include <Calverin/Controllers/ScheduleController.h>

namespace Calverin {

class IGMPMemberSessionController;

// A timed leave of an IGMPv1/v2 membership; its run is the membership's.
class IGMPLeaveSchedule : public ScheduleController<IGMPLeaveSchedule> {
 public:
  explicit IGMPLeaveSchedule(IGMPMemberSessionController& owner);

  // Finalised before its membership closes (children go first): it stops, so that no run
  // reaches the membership object while or after it goes.
  void do_finalize() override { stopSchedule(); }
};

}  // namespace Calverin
