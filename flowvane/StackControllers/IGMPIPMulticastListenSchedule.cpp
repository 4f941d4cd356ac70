/*
 * Schedule for IGMPv3 listen changes on a member session. A source list is checked against the
 * per-report limit before it is stored.
 */
#include <Calverin/Controllers/IGMPIPMulticastListenSchedule.h>

#include <Calverin/Controllers/IGMPMemberSessionController.h>

namespace Calverin {

IGMPIPMulticastListenSchedule::IGMPIPMulticastListenSchedule(IGMPMemberSessionController& owner)
    : ScheduleController<IGMPIPMulticastListenSchedule>(owner) {}

// A list that is too long throws, and the stored list stays unchanged.
void IGMPIPMulticastListenSchedule::setSourceList(std::vector<IPv4Address> sources) {
  IGMPMemberSessionController::CheckSourceList(sources);
  mSettings.setSourceList(std::move(sources));
}

}  // namespace Calverin
