/*
 * Creates the start schedule of an HTTP multi-client controller, passing that owning controller to
 * its schedule base.
 */
#include <Calverin/Controllers/HTTPMultiClientStartSchedule.h>

#include <Calverin/Controllers/HTTPMultiClientController.h>

namespace Calverin {

HTTPMultiClientStartSchedule::HTTPMultiClientStartSchedule(HTTPMultiClientController& owner)
    : ScheduleController<HTTPMultiClientStartSchedule>(owner) {}

}  // namespace Calverin
