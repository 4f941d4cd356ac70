/*
 * Binds an MLDv1 start schedule to its session controller, which has the executeSchedule overload
 * for this type.
 */
#include <Calverin/Controllers/MLDv1StartSchedule.h>

#include <Calverin/Controllers/MLDMulticastListenerSessionController.h>

namespace Calverin {

MLDv1StartSchedule::MLDv1StartSchedule(MLDMulticastListenerSessionController& owner)
    : ScheduleController<MLDv1StartSchedule>(owner) {}

}  // namespace Calverin
