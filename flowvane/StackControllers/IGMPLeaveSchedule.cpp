/*
 * Schedule whose runs have the owning IGMP member session controller leave its group.
 */
#include <Calverin/Controllers/IGMPLeaveSchedule.h>

#include <Calverin/Controllers/IGMPMemberSessionController.h>

namespace Calverin {

IGMPLeaveSchedule::IGMPLeaveSchedule(IGMPMemberSessionController& owner)
    : ScheduleController<IGMPLeaveSchedule>(owner) {}

}  // namespace Calverin
