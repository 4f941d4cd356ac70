#pragma once

#include <Calverin/Controllers/ScheduleController.h>

namespace Calverin {

class HTTPMultiClientController;

// The timed start of a multi-flow HTTP client: its run starts the client at the common start
// time plus its initial wait.
class HTTPMultiClientStartSchedule : public ScheduleController<HTTPMultiClientStartSchedule> {
 public:
  explicit HTTPMultiClientStartSchedule(HTTPMultiClientController& owner);
};

}  // namespace Calverin
