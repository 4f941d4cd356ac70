#pragma once

#include <Calverin/Controllers/ScheduleController.h>

namespace Calverin {

class IGMPMemberSessionController;

// A timed join of an IGMPv1/v2 membership; its run is the membership's.
class IGMPJoinSchedule : public ScheduleController<IGMPJoinSchedule> {
 public:
  explicit IGMPJoinSchedule(IGMPMemberSessionController& owner);

  // Finalised before its membership closes (children go first): it stops, so that no run
  // reaches the membership object while or after it goes.
  void do_finalize() override { stopSchedule(); }
};

}  // namespace Calverin
