#pragma once

#include <Calverin/Controllers/ScheduleController.h>

namespace Calverin {

class ICMPv4SessionController;

// The echo loop of an ICMPv4 session controller: each run sends one request and rearms
// itself one interval (its initial wait) later until the loop's count is reached.
class ICMPv4EchoRequestSchedule : public ScheduleController<ICMPv4EchoRequestSchedule> {
 public:
  explicit ICMPv4EchoRequestSchedule(ICMPv4SessionController& owner);
};

}  // namespace Calverin
