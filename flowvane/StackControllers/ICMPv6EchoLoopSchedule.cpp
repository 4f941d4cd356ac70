/*
 * The echo loop's schedule, a ScheduleController tied to the ICMPv6 session controller that owns
 * it.
 */
#include <Calverin/Controllers/ICMPv6EchoLoopSchedule.h>

#include <Calverin/Controllers/ICMPv6SessionController.h>

namespace Calverin {

ICMPv6EchoLoopSchedule::ICMPv6EchoLoopSchedule(ICMPv6SessionController& owner)
    : ScheduleController<ICMPv6EchoLoopSchedule>(owner) {}

}  // namespace Calverin
