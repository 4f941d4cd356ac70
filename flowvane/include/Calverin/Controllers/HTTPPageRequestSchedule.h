#pragma once

#include <Calverin/Controllers/ScheduleController.h>

namespace Calverin {

class HTTPClientController;

// The timed start of an HTTP client's request: its run connects at the common start time
// plus its initial wait.
class HTTPPageRequestSchedule : public ScheduleController<HTTPPageRequestSchedule> {
 public:
  explicit HTTPPageRequestSchedule(HTTPClientController& owner);
};

}  // namespace Calverin
