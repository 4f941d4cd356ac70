/*
 * Schedule whose runs have the owning IGMP member session controller join its group.
 */
#include <Calverin/Controllers/IGMPJoinSchedule.h>

#include <Calverin/Controllers/IGMPMemberSessionController.h>

namespace Calverin {

IGMPJoinSchedule::IGMPJoinSchedule(IGMPMemberSessionController& owner) : ScheduleController<IGMPJoinSchedule>(owner) {}

}  // namespace Calverin
