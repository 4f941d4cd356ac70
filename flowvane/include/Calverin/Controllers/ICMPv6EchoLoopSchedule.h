#pragma once

#include <Calverin/Controllers/ScheduleController.h>

namespace Calverin {

class ICMPv6SessionController;

// The echo loop of an ICMPv6 session controller: each run sends one request and rearms
// itself one interval (its initial wait) later while the loop's count allows.
class ICMPv6EchoLoopSchedule : public ScheduleController<ICMPv6EchoLoopSchedule> {
 public:
  explicit ICMPv6EchoLoopSchedule(ICMPv6SessionController& owner);
};

}  // namespace Calverin
