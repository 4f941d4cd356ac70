/*
 * Binds the ICMPv4 echo request schedule to the ICMPv4 session controller that owns it.
 */
#include <Calverin/Controllers/ICMPv4EchoRequestSchedule.h>

#include <Calverin/Controllers/ICMPv4SessionController.h>

namespace Calverin {

ICMPv4EchoRequestSchedule::ICMPv4EchoRequestSchedule(ICMPv4SessionController& owner)
    : ScheduleController<ICMPv4EchoRequestSchedule>(owner) {}

}  // namespace Calverin
