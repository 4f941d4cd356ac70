/*
 * Builds the start schedule that a StreamController owns, handing that owner to its schedule base.
 */
#include <Calverin/Controllers/StreamStartSchedule.h>

#include <Calverin/Controllers/StreamController.h>

namespace Calverin {

StreamStartSchedule::StreamStartSchedule(StreamController& owner) : ScheduleController<StreamStartSchedule>(owner) {}

}  // namespace Calverin
