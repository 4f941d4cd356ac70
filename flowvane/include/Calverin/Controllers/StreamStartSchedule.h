#pragma once

#include <Calverin/Controllers/ScheduleController.h>

namespace Calverin {

class StreamController;

// A stream's start schedule: preparing it starts the stream, running it does nothing, so a
// group of schedules starts its streams at preparation, each after its own initial wait.
class StreamStartSchedule : public ScheduleController<StreamStartSchedule> {
 public:
  explicit StreamStartSchedule(StreamController& owner);
};

}  // namespace Calverin
