/*
 * Binds the HTTP page request schedule to the HTTP client controller that owns it.
 */
#include <Calverin/Controllers/HTTPPageRequestSchedule.h>

#include <Calverin/Controllers/HTTPClientController.h>

namespace Calverin {

HTTPPageRequestSchedule::HTTPPageRequestSchedule(HTTPClientController& owner)
    : ScheduleController<HTTPPageRequestSchedule>(owner) {}

}  // namespace Calverin
