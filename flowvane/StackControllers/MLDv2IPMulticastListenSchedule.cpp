/*
 * Holds MLDv2 listen settings for a session controller. A source list is checked against the
 * owner's one-report limit before it is stored, so an oversized list is refused when it is
 * configured.
 */
#include <Calverin/Controllers/MLDv2IPMulticastListenSchedule.h>

#include <Calverin/Controllers/MLDMulticastListenerSessionController.h>

namespace Calverin {

MLDv2IPMulticastListenSchedule::MLDv2IPMulticastListenSchedule(MLDMulticastListenerSessionController& owner)
    : ScheduleController<MLDv2IPMulticastListenSchedule>(owner), mOwner(owner) {}

void MLDv2IPMulticastListenSchedule::setSourceList(std::vector<IPv6Address> sources) {
  mOwner.checkSourceList(sources);
  mSettings.setSourceList(std::move(sources));
}

}  // namespace Calverin
