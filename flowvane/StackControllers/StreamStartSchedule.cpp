#include <Calverin/StreamStartSchedule.h>

#include <Calverin/StreamController.h>

namespace Calverin {

StreamStartSchedule::StreamStartSchedule(StreamController& owner) : ScheduleController<StreamStartSchedule>(owner) {}

}  // namespace Calverin
