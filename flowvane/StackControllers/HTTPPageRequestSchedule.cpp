#include <Calverin/HTTPPageRequestSchedule.h>

#include <Calverin/HTTPClientController.h>

namespace Calverin {

HTTPPageRequestSchedule::HTTPPageRequestSchedule(HTTPClientController& owner)
    : ScheduleController<HTTPPageRequestSchedule>(owner) {}

}  // namespace Calverin
