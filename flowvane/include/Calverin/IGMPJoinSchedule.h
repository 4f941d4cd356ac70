#pragma once

#include <Calverin/ScheduleController.h>

namespace Calverin {

class IGMPMemberSessionController;

// A timed join of an IGMPv1/v2 membership; its run is the membership's.
class IGMPJoinSchedule : public ScheduleController<IGMPJoinSchedule> {
 public:
  explicit IGMPJoinSchedule(IGMPMemberSessionController& owner);
};

}  // namespace Calverin
