#include <Calverin/HTTPMultiClientStartSchedule.h>

#include <Calverin/HTTPMultiClientController.h>

namespace Calverin {

HTTPMultiClientStartSchedule::HTTPMultiClientStartSchedule(HTTPMultiClientController& owner)
    : ScheduleController<HTTPMultiClientStartSchedule>(owner) {}

}  // namespace Calverin
