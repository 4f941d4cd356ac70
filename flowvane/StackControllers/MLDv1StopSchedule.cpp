/*
 * Binds an MLDv1 stop schedule to its session controller, which has the executeSchedule overload
 * for this type.
 */
#include <Calverin/Controllers/MLDv1StopSchedule.h>

#include <Calverin/Controllers/MLDMulticastListenerSessionController.h>

namespace Calverin {

MLDv1StopSchedule::MLDv1StopSchedule(MLDMulticastListenerSessionController& owner)
    : ScheduleController<MLDv1StopSchedule>(owner) {}

}  // namespace Calverin
